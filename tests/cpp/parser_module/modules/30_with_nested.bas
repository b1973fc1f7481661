Sub Nested()
    With sheetVar
        With .Item(2)
            .Value = 1
            .Add "k", "v"
        End With
        .Remove "k"
        .Delete xlShiftUp
        .Offset(1)
    End With
End Sub
