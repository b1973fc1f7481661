Function Join3(ByVal a As String, ByRef b As String, Optional sep As String = ",") As String
    Join3 = a & sep & b
End Function

Function SumAll(ParamArray values()) As Double
    Dim v As Variant
    For Each v In values
        SumAll = SumAll + v
    Next v
End Function

Sub Caller()
    Debug.Print Join3("a", "b"), SumAll(1, 2, 3)
    Call Report(title:="Q1", rows:=10)
End Sub

Private Sub Report(title As String, Optional rows As Long = 5)
End Sub
