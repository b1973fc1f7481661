Sub Tidy()
    Range("A1:D10").ClearContents
    Range("A1").Copy Destination:=Range("F1")
    Range("A2:A5").Delete
    Range("B1").EntireColumn.Insert
    Range("C1").EntireRow.Delete
    Range("A1:D10").Sort Key1:=Range("B1"), Order1:=xlDescending, Header:=xlYes
    Range("A1:D10").AutoFilter Field:=2, Criteria1:=">10"
    Range("G1").PasteSpecial Paste:=xlPasteValues, Transpose:=True
    Range("A1").Name = "Anchor"
    Rows(3).Delete
    Columns("E").Insert
    Range("A1").Formula = "=SUM(B1:B10)"
End Sub
