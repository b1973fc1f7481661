Sub FastMode(enable As Boolean)
    Application.ScreenUpdating = Not enable
    Application.EnableEvents = Not enable
    If enable Then
        Application.Calculation = xlCalculationManual
    Else
        Application.Calculation = xlCalculationAutomatic
    End If
    Application.StatusBar = False
End Sub
