Sub Highlight()
    Dim cell As Range
    For Each cell In Range("a1:a20")
        If cell.Value > 100 Then cell.Font.Bold = True
    Next cell
    For Each v In dict.Items
        total = total + v
    Next
End Sub
