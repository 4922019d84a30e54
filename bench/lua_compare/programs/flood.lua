local w, h = 150, 150
local g, sx, sy = {}, {}, {}
local rep = 0
while rep < 400 do
    local i = 0
    while i < w do
        local row = g[i] or {}
        g[i] = row
        local j = 0
        while j < h do
            row[j] = ((i * 7 + j * 13) % 11 == 0) and 1 or 0
            j = j + 1
        end
        i = i + 1
    end
    g[1][1] = 2
    sx[0] = 1
    sy[0] = 1
    local top = 1
    local filled = 0
    while top > 0 do
        top = top - 1
        local x0, y0 = sx[top], sy[top]
        filled = filled + 1
        if x0 > 0 then if g[x0 - 1][y0] == 0 then g[x0 - 1][y0] = 2; sx[top] = x0 - 1; sy[top] = y0; top = top + 1 end end
        if x0 < w - 1 then if g[x0 + 1][y0] == 0 then g[x0 + 1][y0] = 2; sx[top] = x0 + 1; sy[top] = y0; top = top + 1 end end
        if y0 > 0 then if g[x0][y0 - 1] == 0 then g[x0][y0 - 1] = 2; sx[top] = x0; sy[top] = y0 - 1; top = top + 1 end end
        if y0 < h - 1 then if g[x0][y0 + 1] == 0 then g[x0][y0 + 1] = 2; sx[top] = x0; sy[top] = y0 + 1; top = top + 1 end end
    end
    rep = rep + 1
end
