Sub Sheets_()
    Dim ws As Worksheet
    Set ws = Worksheets("Data")
    ws.Range("A1").Value = "ok"
    ws.Cells(2, 1) = 3
    Sheets("Data").Name = "Archive"
    Worksheets(2).Visible = False
    Sheets("Archive").Activate
    Sheets.Add After:=Sheets(Sheets.Count)
    Sheets("Archive").Protect Password:="x", UserInterfaceOnly:=True
    ActiveSheet.Range("B1").Value = ActiveSheet.Name
    Workbooks(1).Worksheets("Data").Range("A1") = 1
End Sub
