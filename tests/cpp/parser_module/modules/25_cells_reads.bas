Function LastRow() As Long
    LastRow = Cells(Rows.Count, 1).End(xlUp).Row
End Function

Function FindRow(what As String) As Long
    FindRow = Cells.Find(What:=what, LookAt:=xlWhole, MatchCase:=False).Row
End Function

Sub Shift()
    Range("A1").Offset(1, 2).Value = Range("B2").Value2 + Cells(3, 3).Value
End Sub
