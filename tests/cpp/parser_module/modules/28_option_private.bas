Option Private Module
Option Base 0
Attribute VB_Name = "Helpers"

Public Function Clamp(x, lo, hi)
    If x < lo Then Clamp = lo Else If x > hi Then Clamp = hi Else Clamp = x
End Function
