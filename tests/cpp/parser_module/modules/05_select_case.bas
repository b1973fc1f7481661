Function DayKind(d As Integer) As String
    Select Case d
        Case 1, 7
            DayKind = "weekend"
        Case 2 To 5
            DayKind = "weekday"
        Case Is = 6
            DayKind = "friday"
        Case Else
            DayKind = "unknown"
    End Select
End Function

Function Bucket(x)
    Select Case True
    Case x < 0: Bucket = -1
    Case x = 0: Bucket = 0
    Case Else: Bucket = 1
    End Select
End Function
