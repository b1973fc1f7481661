Sub Sets()
    Dim r As Range, u As Range, c As Object
    Set r = Range("A1:B5")
    Set u = Union(Range("A1"), Range("C3"))
    Set r = Range("A1:Z99").SpecialCells(xlCellTypeConstants).Areas(1)
    Set c = col(1)
    Set c = col.Item(2)
    Set c = grid(1, 2)
    Set r = ws.Range("A1")
    Set .Font = c
    Set obj.Child = New Node
    Set nodes(3) = New Node
    Set x = (y)
End Sub
