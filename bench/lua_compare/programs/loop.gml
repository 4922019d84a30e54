// main
var i, s;
s = 0;
for (i = 0; i < 150000000; i += 1) s += i;
