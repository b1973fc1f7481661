Sub Broken()
    For i = 1 To 10
        Debug.Print i
End Sub
