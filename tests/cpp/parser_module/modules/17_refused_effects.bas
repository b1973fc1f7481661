Sub Dangerous()
    Shell "cmd.exe /c dir"
    Open "C:\out.txt" For Output As #1
    Print #1, "data"
    Close #1
    Set fso = CreateObject("Scripting.FileSystemObject")
    ThisWorkbook.Save
    Workbooks(1).Close
    ActiveWorkbook.SaveAs "copy.xlsx"
End Sub
