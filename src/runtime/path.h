// Paths: control points with speed factors, straight or smoothed, open or closed; the computed points
// and length that following, drawing and the planners read; run-time edits; the PATH chunk and the
// table of paths.
#pragma once

#include <string>
#include <vector>

struct ChunkView;

struct PathPoint {
    float x = 0, y = 0, speed = 0;
};
struct PathComputedPoint {
    float x = 0, y = 0, speed = 0, length = 0; // length: cumulative, from the first point
};

class CPath {
public:
    // Appending stops short of this many points: a path appended to itself doubles, and thirty appends
    // would ask for billions (16 million already take half a gigabyte with their computed points).
    static constexpr size_t kMostAppendedPoints = size_t(1) << 24;

    CPath() = default;

    PathPoint GetPoint(int i) const; // zeros outside the points
    int GetNumber() const { return static_cast<int>(m_points.size()); }
    int GetKind() const { return m_kind; }
    bool GetClosed() const { return m_closed; }
    int GetPrecision() const { return m_precision; }
    float GetLength() const { return m_length; }
    const std::vector<PathComputedPoint>& Computed() const { return m_computed; }

    // Position and speed factor at a fraction of the length (clamped to the ends).
    void GetPosition(float fraction, float* x, float* y, float* speed) const;
    float GetX(float fraction) const;
    float GetY(float fraction) const;
    float GetSpeed(float fraction) const;

    int AddPoint(float x, float y, float speed);
    // Appends the points with one recomputation, where AddPoint makes one per point.
    void AddPoints(const std::vector<PathPoint>& points);
    void InsertPoint(int i, float x, float y, float speed);
    void ChangePoint(int i, float x, float y, float speed);
    void DeletePoint(int i);
    void ClearPoints();
    void SetKind(int kind);
    void SetClosed(bool closed);
    void SetPrecision(int precision);
    void Reverse();
    void Shift(float dx, float dy);
    void Append(const CPath& other);
    void Assign(const CPath& other);
    void Mirror();
    void Flip();
    void Rotate(float degrees);
    void Rescale(float sx, float sy);

    // The line strip draw_path draws: one vertex per 4 pixels of length, none for 2 pixels or less.
    // Without the absolute flag the path's start is moved to (x, y).
    std::vector<PathPoint> DrawVertices(float x, float y, bool absolute) const;
    // Draws that strip in the draw colour and alpha.
    void Draw(float x, float y, bool absolute) const;

    // An entry of the PATH chunk at offset in the game data; false when it does not fit.
    bool LoadFromChunk(const unsigned char* image, unsigned size, unsigned offset);

private:
    void Recompute();
    void Subdivide(int budget, PathComputedPoint s, PathComputedPoint c, PathComputedPoint e);
    template <typename Fn> void TransformAboutCentre(Fn&& fn);

    std::vector<PathPoint> m_points;
    std::vector<PathComputedPoint> m_computed;
    int m_kind = 0;
    bool m_closed = true;
    int m_precision = 4;
    float m_length = 0;
};

// The table of paths.
bool Path_Exists(int index);
CPath* Path_Get(int index);
const char* Path_GetName(int index); // "<undefined>" for an empty slot
int Path_Find(const char* name);
int Path_Count();
int Path_Add();
int Path_Duplicate(int index);
// Reports the error of assigning a path to itself.
bool Path_Assign(int target, int source);
bool Path_Delete(int index);
bool Path_Load(const ChunkView& chunk);
void Path_FreeAll();

// Hands path following its view of the table.
void Path_Install();
