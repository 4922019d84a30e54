-- The vertex-buffer benchmark's scene for LÖVE Meshes: K meshes of 1,000 small triangles each, all
-- drawn every frame; K is raised until the mean frame time of a measured window passes 16.7 ms, once
-- with "static" meshes and once with "stream" meshes refilled every frame (as an unfrozen buffer is
-- copied every submit). Prints "love <usage> <K> <ms>" per level and "<usage> <K>" at the end.
local limit = 1000 / 60
local triangles = 1000

local function vertices(seed)
    local v = {}
    for t = 0, triangles - 1 do
        local x, y = (t * 37 + seed * 101) % 630, (t * 53 + seed * 29) % 470
        v[#v + 1] = {x, y, 0, 0, 1, 1, 1, 1}
        v[#v + 1] = {x + 3, y, 0, 0, 0, 1, 0, 1}
        v[#v + 1] = {x, y + 3, 0, 0, 0, 0, 1, 1}
    end
    return v
end

local function run(canvas, usage)
    local meshes, data, k, best = {}, {}, 1, 0
    local frame = function()
        love.event.pump()
        local t0 = love.timer.getTime()
        love.graphics.setCanvas(canvas)
        love.graphics.clear(0, 0, 0, 1)
        for i, m in ipairs(meshes) do
            if usage == "stream" then m:setVertices(data[i]) end
            love.graphics.draw(m)
        end
        love.graphics.setCanvas()
        canvas:newImageData(1, 1, 0, 0, 1, 1) -- waits for the frame's drawing
        love.graphics.present()
        return (love.timer.getTime() - t0) * 1000
    end
    while true do
        while #meshes < k do
            data[#meshes + 1] = vertices(#meshes)
            meshes[#meshes + 1] = love.graphics.newMesh(data[#meshes + 1], "triangles", usage)
        end
        for _ = 1, 10 do frame() end
        local sum, n = 0, 30
        for _ = 1, n do sum = sum + frame() end
        print(string.format("love %s %d %.2f", usage, k, sum / n))
        if sum / n > limit then break end
        best = k
        k = math.floor(k * 5 / 4) + 1
    end
    print(usage .. " " .. best)
    io.stdout:flush()
end

function love.run()
    local canvas = love.graphics.newCanvas(640, 480)
    return function()
        run(canvas, "static")
        run(canvas, "stream")
        return 0
    end
end
