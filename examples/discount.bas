' Ten percent off the price of every order line of 20 or more pieces.
Sub Discount()
    Dim r
    For r = 2 To 6
        If Cells(r, 2).Value >= 20 Then
            Cells(r, 3).Value = Cells(r, 3).Value * 0.9
        End If
    Next
End Sub
