Sub CountWords()
    Dim counts As Object
    Dim k As Variant
    Set counts = New Scripting.Dictionary
    counts("apple") = 1
    counts.Item("pear") = 2
    If counts.Exists("apple") Then counts("apple") = counts("apple") + 1
    For Each k In counts.Keys
        lastRow = Cells(Rows.Count, 1).End(xlUp).Row
        Cells(lastRow + 1, 1).Value = k
    Next
    counts.RemoveAll
End Sub
