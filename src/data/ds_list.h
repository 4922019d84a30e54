// Contents of the script stacks, queues, lists and priority queues.
//
// Every element is a VMValue cell owned by the structure: storing copies a value in, removing releases
// it. Cells past the count stay allocated and keep what they held; grown storage reads as real 0.
// Values come in without nesting marks; only the list's cells carry them (ds_nest.h).
#pragma once

#include <cstdint>

#include "data/ds_nest.h"
#include "script/value.h"

// -1, 0 or 1; reals within the ds_set_precision tolerance (compared in single precision) are equal.
int DS_CompareValues(const VMValue* a, const VMValue* b);
void DS_SetPrecision(double x);
double DS_GetPrecision();

// Growable block of cells shared by the structures below. `capacity` is the structure's own idea of its
// size; `allocated` is how many cells the block really holds (a clear keeps the block).
struct DsCells {
    VMValue* cells = nullptr;
    int allocated = 0;

    // Makes at least n cells addressable; new cells are zero bytes (real 0).
    void Reserve(int n);
    // The same for a count a game chose: false, and nothing changed, without the memory for it.
    bool TryReserve(int n);
    void FreeCells(int from, int to); // releases cells [from, to)
    void Release();                   // frees the block
};

class CDS_Stack {
public:
    CDS_Stack() = default;
    virtual ~CDS_Stack();
    CDS_Stack(const CDS_Stack&) = delete;
    CDS_Stack& operator=(const CDS_Stack&) = delete;

    void Push(const VMValue* value);
    VMValue* Pop();
    VMValue* Top();
    bool Empty() const { return m_count == 0; }
    int Size() const { return m_count; }
    void Clear();
    void Copy(const CDS_Stack* other);
    void Write(char** out) const;
    bool Read(const char* text, bool legacy);

    int m_count = 0;
    int m_capacity = 0;
    DsCells m_store;
};

class CDS_Queue {
public:
    CDS_Queue() = default;
    virtual ~CDS_Queue();
    CDS_Queue(const CDS_Queue&) = delete;
    CDS_Queue& operator=(const CDS_Queue&) = delete;

    void Enqueue(const VMValue* value);
    VMValue* Dequeue();
    VMValue* Head();
    VMValue* Tail();
    bool Empty() const { return m_head == m_tail; }
    int Size() const { return m_tail - m_head; }
    void Clear();
    void Copy(const CDS_Queue* other);
    void Write(char** out) const;
    bool Read(const char* text, bool legacy);

    int m_tail = 0; // one past the last element
    int m_head = 0;
    int m_capacity = 0;
    DsCells m_store;
};

class CDS_List {
public:
    CDS_List() = default;
    virtual ~CDS_List();
    CDS_List(const CDS_List&) = delete;
    CDS_List& operator=(const CDS_List&) = delete;

    void Add(const VMValue* value);
    void Insert(int index, const VMValue* value);
    VMValue* Set(int index, const VMValue* value, VMValue* oldValue = nullptr);
    void Replace(int index, const VMValue* value);
    void Delete(int index);
    int FindIndex(const VMValue* value) const;
    VMValue* FindValue(int index);
    void Sort(bool ascending);
    void Shuffle();
    bool Empty() const { return m_count == 0; }
    int Size() const { return m_count; }
    void Clear();
    void Copy(const CDS_List* other);
    void Write(char** out) const;
    bool Read(const char* text, bool legacy);

    int m_count = 0;
    int m_capacity = 0;
    DsCells m_store;
    // The marks that name it (ds_nest.h); changed through a const list too, as marks in it change.
    mutable DsNestNode m_nest{false, this};
    DsHolder Holder() const { return {&m_nest}; }
};

class CDS_Priority {
public:
    CDS_Priority() = default;
    virtual ~CDS_Priority();
    CDS_Priority(const CDS_Priority&) = delete;
    CDS_Priority& operator=(const CDS_Priority&) = delete;

    void Add(const VMValue* value, const VMValue* priority);
    void ChangePriority(const VMValue* value, const VMValue* priority);
    VMValue* FindPriority(const VMValue* value);
    void DeleteValue(const VMValue* value);
    void DeleteMin(VMValue* out);
    void DeleteMax(VMValue* out);
    VMValue* FindMin();
    VMValue* FindMax();
    bool Empty() const { return m_count == 0; }
    int Size() const { return m_count; }
    void Clear();
    void Copy(const CDS_Priority* other);
    void Write(char** out) const;
    bool Read(const char* text, bool legacy);

    int m_count = 0;
    int m_valueCapacity = 0;
    DsCells m_values;
    int m_priorityCapacity = 0;
    DsCells m_priorities;

private:
    int Best(int sign) const;
    int FindEntry(const VMValue* value) const;
    void RemoveEntry(int index, VMValue* out);
};
