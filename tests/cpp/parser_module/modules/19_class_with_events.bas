VERSION 1.0 CLASS
BEGIN
  MultiUse = -1
END
Attribute VB_Name = "Account"
Implements IAccount
Public WithEvents Ledger As Ledger
Private balance_ As Currency
Private history() As Variant

Private Function IAccount_Balance() As Currency
    IAccount_Balance = balance_
End Function

Public Sub Deposit(ByVal amount As Currency)
    If amount <= 0 Then
        Err.Raise vbObjectError + 1, "Account.Deposit", "Amount must be positive"
    End If
    balance_ = balance_ + amount
End Sub

Friend Property Set Owner(ByVal p As Object)
    Set m_owner = p
End Property
