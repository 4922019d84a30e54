// main
var r, c, a, s, rep;
for (rep = 0; rep < 32; rep += 1) {
    a = 0;
    for (r = 0; r < 1000; r += 1) for (c = 0; c < 1000; c += 1) a[r, c] = r + c;
    s = 0;
    for (r = 0; r < 1000; r += 1) for (c = 0; c < 1000; c += 1) s += a[r, c];
}
