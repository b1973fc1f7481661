Option Explicit

Private Type Employee
    Name As String
    Salary As Currency
    Tags(1 To 3) As String
    Manager As Variant
End Type

Public Type Point
    X As Double
    Y As Double
End Type

Sub PayRaise()
    Dim e As Employee
    Dim staff(1 To 10) As Employee
    e.Name = "Ada"
    e.Salary = e.Salary * 1.05
    staff(1).Name = e.Name
    staff(1).Salary = 100
End Sub
