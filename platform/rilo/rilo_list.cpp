// Intrusive doubly linked lists. The owner of a list guards it with its own mutex; these
// functions keep no state and take no lock.
//
// A node records the list it is linked into, so that adding a node twice or removing it
// through the wrong list is refused instead of corrupting either list.

#include "base/rilo.h"
#include "rilo_internal.h"

namespace {

bool Linked(const RiloList *list, const RiloListNode *node) {
    return node->list == list;
}

void LinkBetween(RiloList *list, RiloListNode *prev, RiloListNode *node, RiloListNode *next) {
    node->prev = prev;
    node->next = next;
    node->list = list;
    if (prev != nullptr) {
        prev->next = node;
    } else {
        list->first = node;
    }
    if (next != nullptr) {
        next->prev = node;
    } else {
        list->last = node;
    }
    ++list->count;
}

void Unlink(RiloList *list, RiloListNode *node) {
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        list->first = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        list->last = node->prev;
    }
    --list->count;
    node->prev = nullptr;
    node->next = nullptr;
    node->list = nullptr;
}

void *OwnerOf(const RiloListNode *node) {
    return node != nullptr ? node->owner : nullptr;
}

}  // namespace

extern "C" {

int Rilo_list_NodeInit(RiloListNode *node, void *owner) {
    if (node == nullptr) {
        return rilo::kFail;
    }
    node->prev = nullptr;
    node->next = nullptr;
    node->list = nullptr;
    node->owner = owner;
    return 0;
}

int Rilo_List_NodeAddTail(RiloList *list, RiloListNode *node) {
    if (list == nullptr || node == nullptr || node->list != nullptr) {
        return rilo::kFail;
    }
    LinkBetween(list, list->last, node, nullptr);
    return 0;
}

int Rilo_List_NodeAddHead(RiloList *list, RiloListNode *node) {
    if (list == nullptr || node == nullptr || node->list != nullptr) {
        return rilo::kFail;
    }
    LinkBetween(list, nullptr, node, list->first);
    return 0;
}

int Rilo_List_NodeInsertPre(RiloList *list, RiloListNode *reference, RiloListNode *node) {
    if (list == nullptr || reference == nullptr || node == nullptr || node->list != nullptr ||
        !Linked(list, reference)) {
        return rilo::kFail;
    }
    LinkBetween(list, reference->prev, node, reference);
    return 0;
}

int Rilo_List_NodeInsertNext(RiloList *list, RiloListNode *reference, RiloListNode *node) {
    if (list == nullptr || reference == nullptr || node == nullptr || node->list != nullptr ||
        !Linked(list, reference)) {
        return rilo::kFail;
    }
    LinkBetween(list, reference, node, reference->next);
    return 0;
}

int Rilo_list_NodeRmv(RiloList *list, RiloListNode *node) {
    if (list == nullptr || node == nullptr || !Linked(list, node)) {
        return rilo::kFail;
    }
    Unlink(list, node);
    return 0;
}

void *Rilo_list_NodeRmvHead(RiloList *list) {
    if (list == nullptr || list->first == nullptr) {
        return nullptr;
    }
    RiloListNode *head = list->first;
    Unlink(list, head);
    return head->owner;
}

void *Rilo_list_GetPrv(RiloList *list, RiloListNode *node) {
    if (list == nullptr || node == nullptr || !Linked(list, node)) {
        return nullptr;
    }
    return OwnerOf(node->prev);
}

void *Rilo_list_GetNext(RiloList *list, RiloListNode *node) {
    if (list == nullptr || node == nullptr || !Linked(list, node)) {
        return nullptr;
    }
    return OwnerOf(node->next);
}

// The iterator remembers the successor before the body runs, so the body may unlink and
// free the owner it was just handed (but not the successor).
void *Rilo_ListLoopHead(RiloList *list, RiloListIter *iter) {
    if (list == nullptr || iter == nullptr) {
        return nullptr;
    }
    RiloListNode *node = list->first;
    iter->current = node;
    iter->next = node != nullptr ? node->next : nullptr;
    return OwnerOf(node);
}

void *Rilo_ListLoopNext(RiloList *list, RiloListIter *iter) {
    if (list == nullptr || iter == nullptr) {
        return nullptr;
    }
    RiloListNode *node = iter->next;
    if (node != nullptr && !Linked(list, node)) {
        node = nullptr;  // the successor left the list: the walk ends rather than stray
    }
    iter->current = node;
    iter->next = node != nullptr ? node->next : nullptr;
    return OwnerOf(node);
}

}  // extern "C"
