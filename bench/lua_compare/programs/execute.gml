// script add2
return argument0 + argument1;
// main
var i, s;
s = 0;
// 0: add2, the program's first script (the harness names no resources as values)
for (i = 0; i < 28000000; i += 1) s = script_execute(0, s, i);
