// main
with (100001) {
    a = 0; b = 1; c = 2; d = 3; e = 4;
    var i;
    for (i = 0; i < 5000000; i += 1) { a = a + b + c + d + e; }
}
