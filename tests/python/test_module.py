import korvane


def test_hello_greets():
    assert korvane.hello().startswith("Hello from korvane")


def test_import_registers_the_contents_in_order():
    public = [n for n in vars(korvane) if not n.startswith("_")]
    assert public == ["ExcelError", "ReadCancellation", "Vm", "hello", "load_workbook", "run_macro",
                      "InternalError"]
