/*
 * An int stack record, with nentries of its nallocated entries in use, and C-style functions to
 * create, fill, empty, search and release it.
 */
#pragma once
// Growable stack of ints (capacity 50, doubling).

struct istack {
  int nentries;
  int nallocated;
  int* entries;
};

istack* istack_create();
void istack_destroy(istack* s);
void istack_reset(istack* s);
void istack_push(istack* s, int v);
int istack_pop(istack* s);
int istack_contains(istack* s, int v);
int istack_getnentries(istack* s);
int* istack_getentries(istack* s);
