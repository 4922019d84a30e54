// script move
x += argument0;
y += argument1;
// main
var step;
for (step = 0; step < 27000; step += 1) with (0) move(1, 2);
