Sub OneLiners(x)
    If x > 0 Then y = 1 Else y = -1
    If x = 0 Then y = 0: z = 0 Else z = 1
    If x Then Exit Sub
    If x < 0 Then Debug.Print "neg": Exit Sub
    If x Then .Value = 1
    If x Then 42
End Sub
