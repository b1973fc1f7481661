Sub UseCollection()
    Dim col As New Collection
    Dim item As Variant
    col.Add "alpha", "a"
    col.Add "beta", Key:="b"
    col.Add Item:="gamma", Key:="c", Before:=1
    col.Remove "a"
    col.Remove Index:=1
    For Each item In col
        Debug.Print item
    Next item
    Set col = Nothing
End Sub
