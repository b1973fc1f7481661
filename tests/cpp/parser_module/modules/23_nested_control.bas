Sub Matrix()
    Dim r As Long, c As Long
    For r = 1 To 5
        For c = 1 To 5
            If r = c Then
                Cells(r, c) = 1
            ElseIf r > c Then
                Select Case r - c
                    Case 1: Cells(r, c) = -1
                    Case Else: Cells(r, c) = 0
                End Select
            Else
                Do While c < 5
                    Exit Do
                Loop
            End If
        Next c
    Next r
End Sub
