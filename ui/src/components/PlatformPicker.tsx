import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { FocusEvent, KeyboardEvent, MouseEvent as ReactMouseEvent } from "react";
import {
  buildPlatformEntries,
  CUSTOM_ENTRY_ID,
  foldSearchText,
  normalizeServerUrl,
  type PlatformEntry,
} from "../platforms";

interface Props {
  initialUrl?: string | null;
  onChange: (url: string) => void;
}

function initialChoice(entries: PlatformEntry[], initialUrl: string): { selectedId: string; freeAddress: string } {
  if (initialUrl === "") return { selectedId: "", freeAddress: "" };
  const url = normalizeServerUrl(initialUrl);
  const match = entries.find((entry) => entry.id !== CUSTOM_ENTRY_ID && entry.url === url);
  if (match) return { selectedId: match.id, freeAddress: "" };
  return { selectedId: CUSTOM_ENTRY_ID, freeAddress: initialUrl };
}

function PlatformLogo({ entry }: { entry: PlatformEntry }) {
  if (entry.icon) return <img className="platform-logo" src={entry.icon} alt="" />;
  return (
    <span className="platform-logo platform-logo--placeholder" aria-hidden="true">
      {entry.id === CUSTOM_ENTRY_ID ? "✏️" : "🏫"}
    </span>
  );
}

export function PlatformPicker({ initialUrl, onChange }: Props) {
  // The list and the first choice are fixed when the picker first shows.
  const [entries] = useState(buildPlatformEntries);
  const [initial] = useState(() => initialChoice(entries, initialUrl ?? ""));
  const [selectedId, setSelectedId] = useState(initial.selectedId);
  const [freeAddress, setFreeAddress] = useState(initial.freeAddress);
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState("");
  const [activeRow, setActiveRow] = useState(-1);

  const rootRef = useRef<HTMLDivElement>(null);
  const toggleRef = useRef<HTMLButtonElement>(null);
  const filterRef = useRef<HTMLInputElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const freeAddressRef = useRef<HTMLInputElement>(null);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const listId = useId();

  const selected = entries.find((entry) => entry.id === selectedId);

  const rows = useMemo(() => {
    const needle = foldSearchText(filter);
    if (needle === "") return entries;
    return entries.filter(
      (entry) => entry.id === CUSTOM_ENTRY_ID || foldSearchText(`${entry.name} ${entry.url}`).includes(needle),
    );
  }, [entries, filter]);

  useEffect(() => {
    const address = selectedId === CUSTOM_ENTRY_ID ? freeAddress : (selected?.url ?? "");
    onChangeRef.current(normalizeServerUrl(address));
  }, [selectedId, freeAddress]);

  useEffect(() => {
    if (!open) return;
    const onDocumentClick = (event: MouseEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("click", onDocumentClick);
    return () => document.removeEventListener("click", onDocumentClick);
  }, [open]);

  // Brings a row into the list's view. The page scrolls too only for the keys (the pointer's row is in
  // sight already): scrolling it as the panel opens would move the picker under the pointer.
  function revealRow(index: number, page: boolean) {
    const list = listRef.current;
    const row = list?.children[index] as HTMLElement | undefined;
    if (!list || !row) return;
    const top = row.offsetTop - list.offsetTop;
    if (top < list.scrollTop) list.scrollTop = top;
    else if (top + row.offsetHeight > list.scrollTop + list.clientHeight)
      list.scrollTop = top + row.offsetHeight - list.clientHeight;
    if (page) row.scrollIntoView({ block: "nearest" });
  }

  // Only a pointer that moved picks a row, not one resting where the keys scrolled the list.
  const pointerAt = useRef("");
  function onRowPointer(event: ReactMouseEvent, index: number) {
    const at = `${event.clientX},${event.clientY}`;
    if (at === pointerAt.current) return;
    pointerAt.current = at;
    setActiveRow(index);
  }

  function moveTo(index: number) {
    setActiveRow(index);
    revealRow(index, true);
  }

  // The opened list starts at the selected row, and the filter takes the focus as soon as it is
  // shown: a later move (a frame may come seconds late on a busy machine) would take the keys
  // typed in between.
  useLayoutEffect(() => {
    if (!open) return;
    revealRow(activeRow, false);
    filterRef.current?.focus();
  }, [open]);

  // Set by choosing the free-address entry: its field takes the focus once shown.
  const [focusFreeAddress, setFocusFreeAddress] = useState(false);
  useLayoutEffect(() => {
    if (!focusFreeAddress) return;
    setFocusFreeAddress(false);
    freeAddressRef.current?.focus();
  }, [focusFreeAddress]);

  function openPanel() {
    setFilter("");
    setOpen(true);
    setActiveRow(entries.findIndex((entry) => entry.id === selectedId));
  }

  function closePanel(refocus: boolean) {
    setOpen(false);
    if (refocus) toggleRef.current?.focus();
  }

  function choose(entry: PlatformEntry) {
    setSelectedId(entry.id);
    closePanel(true);
    if (entry.id === CUSTOM_ENTRY_ID) setFocusFreeAddress(true);
  }

  function onKeyDown(event: KeyboardEvent) {
    if (!open) {
      if (event.key === "ArrowDown" || event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        openPanel();
      }
      return;
    }
    const last = rows.length - 1;
    switch (event.key) {
      case "ArrowDown":
        moveTo(Math.min(activeRow + 1, last));
        break;
      case "ArrowUp":
        moveTo(Math.max(activeRow - 1, 0));
        break;
      case "Home":
        moveTo(0);
        break;
      case "End":
        moveTo(last);
        break;
      case "Enter":
        if (activeRow >= 0 && activeRow <= last) choose(rows[activeRow]);
        break;
      case "Escape":
        closePanel(true);
        break;
      default:
        return;
    }
    event.preventDefault();
  }

  const optionId = (index: number) => `${listId}-option-${index}`;

  // Focus that leaves the toggle and the panel closes the panel, so it never hangs over the form.
  function onBlur(event: FocusEvent<HTMLElement>) {
    const next = event.relatedTarget as Node | null;
    if (open && !toggleRef.current?.contains(next) && !panelRef.current?.contains(next)) setOpen(false);
  }

  // A press inside the picker on anything but a control (the panel's padding, the space between
  // rows, a row) leaves the focus where it is: the panel stays open under the pointer.
  function onPress(event: ReactMouseEvent) {
    if (!(event.target as Element).closest("button, input")) event.preventDefault();
  }

  return (
    <div className="platform-picker" ref={rootRef} onBlur={onBlur} onMouseDown={onPress}>
      <button
        type="button"
        className="platform-toggle"
        ref={toggleRef}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => (open ? closePanel(false) : openPanel())}
        onKeyDown={onKeyDown}
      >
        {selected && <PlatformLogo entry={selected} />}
        <span className="platform-toggle-label">{selected ? selected.name : "Sélectionner une instance…"}</span>
        <span className="platform-toggle-caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div className="platform-panel" ref={panelRef}>
          <input
            type="text"
            className="platform-filter"
            ref={filterRef}
            placeholder="Rechercher un établissement, une académie…"
            value={filter}
            role="combobox"
            aria-expanded="true"
            aria-controls={listId}
            aria-activedescendant={activeRow >= 0 && activeRow < rows.length ? optionId(activeRow) : undefined}
            onChange={(event) => {
              setFilter(event.currentTarget.value);
              setActiveRow(0);
            }}
            onKeyDown={onKeyDown}
          />
          {/* Not a tab stop: the filter field owns the keys and points at the active row. */}
          <ul className="platform-list" role="listbox" id={listId} ref={listRef} tabIndex={-1}>
            {rows.map((entry, index) => (
              <li
                key={entry.id}
                id={optionId(index)}
                role="option"
                aria-selected={entry.id === selectedId}
                className={index === activeRow ? "platform-option is-active" : "platform-option"}
                onMouseMove={(event) => onRowPointer(event, index)}
                onClick={() => choose(entry)}
              >
                <PlatformLogo entry={entry} />
                <span className="platform-option-text">
                  <span className="platform-option-name">{entry.name}</span>
                  {entry.url && <span className="platform-option-url">{entry.url}</span>}
                </span>
              </li>
            ))}
          </ul>
        </div>
      )}
      {selectedId === CUSTOM_ENTRY_ID && (
        <label className="field pelmo-host-field">
          <span>Adresse de l'Pelmo</span>
          <input
            type="text"
            ref={freeAddressRef}
            value={freeAddress}
            placeholder={entries[0].url}
            onChange={(event) => setFreeAddress(event.currentTarget.value)}
          />
        </label>
      )}
    </div>
  );
}
