Option Base 1

Sub Arrays()
    Dim fixed(5) As Integer
    Dim grid(1 To 3, 1 To 3) As Double
    Dim dynamic() As String
    ReDim dynamic(10)
    ReDim Preserve dynamic(1 To 20)
    fixed(1) = 10
    grid(2, 3) = fixed(1) * 2
    dynamic(1) = "x"
    Erase fixed
    Debug.Print UBound(dynamic), LBound(grid, 2)
End Sub
