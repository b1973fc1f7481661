Attribute VB_Name = "Hello"
Option Explicit

Public Sub Main()
    Dim greeting As String
    greeting = "Hello, " & "world"
    Range("A1").Value = greeting
    MsgBox greeting, vbInformation, "Greeting"
End Sub
