/*
 * Intrusive doubly linked list. Elements carry their own link
 * (DoublyLinkedListLink<Element>); an element is in at most one list through
 * a given link at a time. The default accessor uses a member called fLink.
 */
#ifndef KAVRO_UTIL_DOUBLY_LINKED_LIST_H
#define KAVRO_UTIL_DOUBLY_LINKED_LIST_H

#include <stddef.h>
#include <stdint.h>

// The list holds just its two end pointers and reaches each element's neighbours through a GetLink
// functor, so it neither allocates nor frees elements. Additions go through Insert and removals
// through Remove, which keep both ends and the neighbours' links in step; an empty list has both
// ends null. There is no locking and no check of membership, so the caller must know which list an
// element is in.
template<typename Element>
struct DoublyLinkedListLink {
	Element*	next = nullptr;
	Element*	previous = nullptr;
};

template<typename Element>
struct DoublyLinkedListLinkImpl {
	DoublyLinkedListLink<Element> fLink;
};

// LinkHolder names the class whose fLink is used, which settles the choice when an element
// inherits more than one.
template<typename Element, typename LinkHolder = Element>
struct DoublyLinkedListStandardGetLink {
	DoublyLinkedListLink<Element>* operator()(Element* element) const
		{ return &static_cast<LinkHolder*>(element)->fLink; }
	const DoublyLinkedListLink<Element>* operator()(const Element* element) const
		{ return &static_cast<const LinkHolder*>(element)->fLink; }
};

template<typename Element,
	typename GetLink = DoublyLinkedListStandardGetLink<Element>>
class DoublyLinkedList {
public:
	class Iterator {
	public:
		Iterator() = default;
		explicit Iterator(DoublyLinkedList* list)
			: fList(list), fNext(list->First()) {}

		bool HasNext() const { return fNext != nullptr; }
		Element* Next()
		{
			fCurrent = fNext;
			// The successor is fetched before the current element is handed out, so that element
			// may be removed or freed. With A, B, C, the first call returns A and already holds B;
			// taking B out by other means at that point would break the walk.
			if (fNext != nullptr)
				fNext = fList->GetNext(fNext);
			return fCurrent;
		}
		Element* Current() const { return fCurrent; }
		// Removes the element last returned by Next(); iteration goes on.
		void Remove()
		{
			if (fCurrent != nullptr) {
				fList->Remove(fCurrent);
				// A second Remove without a Next in between then does nothing.
				fCurrent = nullptr;
			}
		}

	private:
		DoublyLinkedList*	fList = nullptr;
		Element*			fCurrent = nullptr;
		Element*			fNext = nullptr;
	};

	constexpr DoublyLinkedList() = default;

	bool IsEmpty() const { return fFirst == nullptr; }
	Element* First() const { return fFirst; }
	Element* Last() const { return fLast; }
	Element* Head() const { return fFirst; }
	Element* Tail() const { return fLast; }

	Element* GetNext(Element* element) const
		{ return element != nullptr ? sGetLink(element)->next : nullptr; }
	Element* GetPrevious(Element* element) const
		{ return element != nullptr ? sGetLink(element)->previous : nullptr; }

	void Add(Element* element) { Insert(nullptr, element); }
	// A null before appends. Inserting B before C in A, C sets B's links to C and A, then A's next
	// and finally C's previous to B.
	void Insert(Element* before, Element* element)
	{
		DoublyLinkedListLink<Element>* link = sGetLink(element);
		link->next = before;
		if (before == nullptr) {
			link->previous = fLast;
			if (fLast != nullptr)
				sGetLink(fLast)->next = element;
			else
				fFirst = element;
			fLast = element;
		} else {
			DoublyLinkedListLink<Element>* beforeLink = sGetLink(before);
			link->previous = beforeLink->previous;
			if (beforeLink->previous != nullptr)
				sGetLink(beforeLink->previous)->next = element;
			else
				fFirst = element;
			// Must come last, since the lines above still need the old predecessor.
			beforeLink->previous = element;
		}
	}
	void InsertBefore(Element* before, Element* element)
		{ Insert(before, element); }

	// The element must be in this list. One with null links is taken for the sole element, and
	// both ends become null.
	void Remove(Element* element)
	{
		DoublyLinkedListLink<Element>* link = sGetLink(element);
		if (link->previous != nullptr)
			sGetLink(link->previous)->next = link->next;
		else
			fFirst = link->next;
		if (link->next != nullptr)
			sGetLink(link->next)->previous = link->previous;
		else
			fLast = link->previous;
		link->next = link->previous = nullptr;
	}

	Element* RemoveHead()
	{
		Element* element = fFirst;
		if (element != nullptr)
			Remove(element);
		return element;
	}

	// Walks the whole list, so use IsEmpty to test for emptiness.
	int32_t Count() const
	{
		int32_t count = 0;
		for (Element* e = fFirst; e != nullptr; e = GetNext(e))
			count++;
		return count;
	}

	Iterator GetIterator() { return Iterator(this); }

private:
	Element*	fFirst = nullptr;
	Element*	fLast = nullptr;

	static constexpr GetLink sGetLink{};
};

#endif
