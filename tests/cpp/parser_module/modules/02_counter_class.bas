VERSION 1.0 CLASS
BEGIN
  MultiUse = -1  'True
END
Attribute VB_Name = "Counter"
Attribute VB_GlobalNameSpace = False
Option Explicit

Private m_count As Long
Private m_step As Long

Private Sub Class_Initialize()
    m_count = 0
    m_step = 1
End Sub

Public Property Get Count() As Long
    Count = m_count
End Property

Public Property Let StepSize(ByVal value As Long)
    If value <= 0 Then Err.Raise 5, "Counter", "Step must be positive"
    m_step = value
End Property

Public Sub Increment()
    m_count = m_count + m_step
End Sub
