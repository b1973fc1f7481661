Function Grade(ByVal score As Double) As String
    If score >= 90 Then
        Grade = "A"
    ElseIf score >= 80 Then
        Grade = "B"
    ElseIf score >= 70 Then
        Grade = "C"
    Else If score >= 60 Then
        Grade = "D"
    Else
        Grade = "F"
    End If
End Function
