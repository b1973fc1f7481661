Attribute VB_Name = "Legacy"
DefLng A-Z
Global gCounter As Long
Public Enum Colour
    Red = 1
    Green = 2
End Enum
Private Declare PtrSafe Function GetTickCount Lib "kernel32" () As Long
Event Changed(ByVal what As String)

Sub Touch()
    gCounter = gCounter + 1
End Sub
