-- The particle benchmark's scene for LÖVE's ParticleSystem: 16-pixel disks streamed from one region
-- under gravity, one fixed step of 1/60 s per frame; the stream is raised until the mean frame time
-- of a measured window passes 16.7 ms. Prints "love <particles> <ms>" for each level and "count <n>"
-- for the last level that kept up.
local limit = 1000 / 60
local life = 60 -- steps

local function disk()
    local data = love.image.newImageData(64, 64)
    data:mapPixel(function(x, y)
        local dx, dy = x + 0.5 - 32, y + 0.5 - 32
        local a = math.max(0, math.min(1, 30.5 - math.sqrt(dx * dx + dy * dy)))
        return 1, 1, 1, a
    end)
    return love.graphics.newImage(data)
end

function love.run()
    love.load = nil
    local canvas = love.graphics.newCanvas(640, 480)
    local ps = love.graphics.newParticleSystem(disk(), 1000)
    ps:setParticleLifetime(life / 60)
    ps:setEmissionArea("uniform", 20, 10)
    ps:setDirection(-math.pi / 2)
    ps:setSpread(math.pi / 3)
    ps:setSpeed(2 * 60, 4 * 60)
    ps:setLinearAcceleration(0, 0.2 * 3600, 0, 0.2 * 3600)
    ps:setSizes(0.25)
    ps:setColors(1, 1, 1, 1, 1, 1, 1, 0)
    ps:setPosition(320, 110)
    local stream, best = tonumber(os.getenv("QV_PARTICLE_START") or "50"), 0
    local frame = function()
        love.event.pump()
        local t0 = love.timer.getTime()
        ps:update(1 / 60)
        love.graphics.setCanvas(canvas)
        love.graphics.clear(0, 0, 0, 1)
        love.graphics.draw(ps)
        love.graphics.setCanvas()
        love.graphics.draw(canvas)
        canvas:newImageData(1, 1, 0, 0, 1, 1) -- waits for the frame's drawing
        love.graphics.present()
        return (love.timer.getTime() - t0) * 1000
    end
    return function()
        while true do
            if ps:getBufferSize() < stream * life * 2 then ps:setBufferSize(stream * life * 2) end
            ps:setEmissionRate(stream * 60)
            ps:start()
            for _ = 1, life + 10 do frame() end
            local sum, n = 0, 30
            for _ = 1, n do sum = sum + frame() end
            local ms, count = sum / n, ps:getCount()
            print(string.format("love %d %.2f", count, ms))
            if ms > limit then break end
            best = count
            stream = math.floor(stream * 1.25) + 1
        end
        print("count " .. best)
        io.stdout:flush()
        return 0
    end
end
