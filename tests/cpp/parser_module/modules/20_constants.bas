Option Explicit
Option Compare Text
Public Const APP_NAME As String = "Ledger", VERSION = 2
Private Const MAX_ROWS = 1000
Const RATE As Double = 0.05

Function Interest(principal As Double) As Double
    Const DAYS As Integer = 365
    Interest = principal * RATE / DAYS
End Function
