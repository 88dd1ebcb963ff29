/*
 * Links and unlinks members of circular lists whose head is itself a link pair, so neither step
 * needs a null or empty-list case.
 */
#include "store/StoreInternal.h"

void InitializeListHead(ListEntry *Head) {
  Head->ForwardLink = Head;
  Head->BackLink = Head;
}

void InsertTailList(ListEntry *Head, ListEntry *Entry) {
  Entry->ForwardLink = Head;
  Entry->BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = Entry;
  Head->BackLink = Entry;
}

void RemoveEntryList(ListEntry *Entry) {
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
  Entry->ForwardLink->BackLink = Entry->BackLink;
}
