Sub SafeDivide()
    Dim a As Double, b As Double, result As Double
    On Error GoTo Handler
    a = Range("A1").Value
    b = Range("B1").Value
    result = a / b
    Range("C1").Value = result
    Exit Sub
Handler:
    Range("C1").Value = "Error " & Err.Number & ": " & Err.Description
    Resume Next
End Sub

Sub Cleanup()
    On Error Resume Next
    Kill "C:\temp\scratch.txt"
    On Error GoTo 0
    Err.Clear
End Sub
