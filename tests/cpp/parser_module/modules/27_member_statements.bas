Sub Members()
    obj.Visible = True
    obj.Font.Size = 12
    obj.Refresh
    obj.Clear
    obj.Move 10, 20
    obj.Item(1) = "x"
    rec.Address.City = "Oslo"
    arr(2).Name = "n"
    rng.Copy Destination:=Range("D1")
    Err.Number = 0
    DoSomething
    DoSomething 1, 2
    DoSomething(1)
End Sub
