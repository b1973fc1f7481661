import korvane


def test_hello_greets():
    assert korvane.hello().startswith("Hello from korvane")


def test_import_registers_the_contents_in_order():
    public = [n for n in vars(korvane) if not n.startswith("_")]
    assert public == ["StreamReader", "StreamWriter", "ExcelError", "ReadCancellation", "Vm", "create_stream",
                      "create_stream_bounded", "diagnose_macro", "hello", "load_workbook", "open_stream", "run_macro", "InternalError"]
