Sub Decorate()
    With Range("A1:C3")
        .Value = 0
        .Font.Bold = True
        .Interior.Color = RGB(255, 255, 0)
        .Cells(1, 1).Value = "Header"
        .Range("b2") = 5
        .ClearContents
    End With
    With Worksheets("Report")
        .Range("A1").Value = "Title"
    End With
    With Cells(2, 2)
        .Value = 42
    End With
End Sub
