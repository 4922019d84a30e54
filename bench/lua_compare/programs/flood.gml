// main
var w, h, g, sx, sy, top, x0, y0, filled, rep, i, j;
w = 150;
h = 150;
for (rep = 0; rep < 400; rep += 1) {
    for (i = 0; i < w; i += 1) for (j = 0; j < h; j += 1) g[i, j] = ((i * 7 + j * 13) mod 11 == 0);
    g[1, 1] = 2;
    sx[0] = 1;
    sy[0] = 1;
    top = 1;
    filled = 0;
    while (top > 0) {
        top -= 1;
        x0 = sx[top];
        y0 = sy[top];
        filled += 1;
        if (x0 > 0) if (g[x0 - 1, y0] == 0) { g[x0 - 1, y0] = 2; sx[top] = x0 - 1; sy[top] = y0; top += 1; }
        if (x0 < w - 1) if (g[x0 + 1, y0] == 0) { g[x0 + 1, y0] = 2; sx[top] = x0 + 1; sy[top] = y0; top += 1; }
        if (y0 > 0) if (g[x0, y0 - 1] == 0) { g[x0, y0 - 1] = 2; sx[top] = x0; sy[top] = y0 - 1; top += 1; }
        if (y0 < h - 1) if (g[x0, y0 + 1] == 0) { g[x0, y0 + 1] = 2; sx[top] = x0; sy[top] = y0 + 1; top += 1; }
    }
}
