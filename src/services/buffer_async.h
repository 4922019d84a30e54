// Asynchronous buffer saves and loads. Pieces made between buffer_async_group_begin and
// buffer_async_group_end travel as one request of the group; a piece made outside a group is a request
// of its own (group "default"). The pump does the file work on the main thread and raises event 72
// with {"id", "status" (1 when every piece succeeded, else 0), "error" 0}.
#pragma once

#include "script/value.h"

// Fatal "only one buffer group at a time" when a group is open.
void BufferAsync_GroupBegin(const char* name);
// "subtitle", "slottitle" and "showdialog" answer 1; "savepadindex" and "saveslotsize" 0; any other
// option prints a console line and answers 0. Nothing reads them here.
int BufferAsync_GroupOption(const char* option, const VMValue& value);
// A save piece: a copy of the buffer's range (offset and size clamped to its data). Answers the request
// id outside a group, -1 inside one. Fatal when the open group holds loads.
int BufferAsync_Save(int buffer, const char* fileName, int offset, int size);
// A load piece: the buffer is looked up when the file is read (a deleted buffer gets nothing); a size
// below 0 takes the whole file. Fatal when the open group holds saves.
int BufferAsync_Load(int buffer, const char* fileName, int offset, int size);
// Sends the open group's pieces as one request and answers its id. Fatal without a group or pieces.
int BufferAsync_GroupEnd();
bool BufferAsync_GroupOpen();
// The request is an asynchronous buffer save or load (its file work is done by its poll).
class HTTP_REQ_CONTEXT;
bool BufferAsync_IsRequest(const HTTP_REQ_CONTEXT* request);
// Closes the group and drops its pieces and options.
void BufferAsync_Reset();

// Longest path (group, "/", file name) a piece may use.
constexpr int kBufferAsyncMaxPath = 1023;
