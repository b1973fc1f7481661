Sub Retry()
    Dim attempts As Integer
Again:
    attempts = attempts + 1
    If attempts < 3 Then GoTo Again
    If attempts = 3 Then
        GoTo Done
    End If
Done: Range("A1") = attempts
End Sub
