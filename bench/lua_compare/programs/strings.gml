// main
var s, t, i, k, n;
n = 0;
for (k = 0; k < 120000; k += 1) {
    s = "";
    for (i = 0; i < 100; i += 1) s += "ab";
    t = s + "c";
    for (i = 1; i <= string_length(s); i += 1) if (string_char_at(s, i) == "a") n += 1;
    if (t > s) n += 1;
}
