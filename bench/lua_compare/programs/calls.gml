// script add2
return argument0 + argument1;
// main
var i, s;
s = 0;
for (i = 0; i < 48000000; i += 1) s = add2(s, i);
