Sub Loops()
    Dim i As Long, total As Long
    For i = 1 To 10 Step 2
        total = total + i
        If total > 20 Then Exit For
    Next i
    Do While total > 0
        total = total - 3
    Loop
    Do
        total = total + 1
    Loop Until total >= 5
    While total < 100
        total = total * 2
    Wend
    Cells(1, 1) = total
End Sub
