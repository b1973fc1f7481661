import korvane


def test_hello_greets():
    assert korvane.hello().startswith("Hello from korvane")


def test_import_registers_only_hello():
    public = sorted(n for n in dir(korvane) if not n.startswith("_"))
    assert public == ["hello"]
