// main
var step;
for (step = 0; step < 90000; step += 1) with (0) { x += 1; y += 2; }
