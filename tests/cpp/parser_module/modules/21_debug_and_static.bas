Sub Trace()
    Static calls As Long
    Static Dim seen, total
    calls = calls + 1
    Debug.Print "call", calls
    Debug.Assert calls < 1000
    Debug.Print
End Sub
