VERSION 1.0 CLASS
Attribute VB_Name = "Queue"
Private items As Collection

Private Sub Class_Initialize()
    Set items = New Collection
End Sub

Public Sub Enqueue(v)
    items.Add v
End Sub

Public Function Dequeue()
    If items.Count = 0 Then Err.Raise 9, , "queue is empty"
    Dequeue = items(1)
    items.Remove 1
End Function

Public Property Get Size() As Long
    Size = items.Count
End Property
