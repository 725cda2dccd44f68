import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { takeReopenSection } from '../language';
import type { TableFocus } from '../log/ContactTable';
import type { RecordEditor } from '../log/RecordView';
import { isSection, type Section } from './sections';
import type { QsoView } from '../types/log';

export type CameFrom = { call: string; search?: string };

// The section shown, the contact selected in the log and its editors, and the guard that
// holds a move while a form has unsaved changes: the move waits in `pendingSection` (or
// `pendingSelection`) until the editor closes or the operator keeps editing.
export function useNavigation(clearNotice: () => void) {
  const [section, setSection] = useState<Section>(() => {
    const reopen = takeReopenSection();
    return isSection(reopen) ? reopen : 'operating';
  });
  const [selected, setSelected] = useState<string | null>(null);
  const [shownRows, setShownRows] = useState<QsoView[]>([]);
  const [shownConfirmations, setShownConfirmations] = useState<Record<string, string[]>>({});
  const [tableFocus, setTableFocus] = useState<TableFocus | null>(null);
  const [cameFrom, setCameFrom] = useState<CameFrom | null>(null);
  const [recordEditor, setRecordEditor] = useState<RecordEditor | null>(null);
  const [pendingSection, setPendingSection] = useState<Section | 'editor' | null>(null);
  const [pendingSelection, setPendingSelection] = useState<string | null>(null);
  const [programsStart, setProgramsStart] = useState('');
  const workspace = useRef<HTMLDivElement>(null);
  const clear = useRef(clearNotice);
  clear.current = clearNotice;

  // The side editor belongs to the selected row while it is neither in conflict nor deleted.
  const selectedRow = useMemo(() => {
    if (!selected) return null;
    if (recordEditor && recordEditor.id === selected) return recordEditor.row;
    return shownRows.find((r) => r.id === selected) ?? null;
  }, [selected, shownRows, recordEditor]);
  const sideRow = section === 'log' && selectedRow && !selectedRow.conflict && !selectedRow.deleted ? selectedRow : null;

  const navigate = useCallback(
    (target: Section) => {
      if (recordEditor || sideRow) {
        setPendingSection(target);
        return;
      }
      setSection(target);
      setSelected(null);
      setRecordEditor(null);
    },
    [recordEditor, sideRow],
  );

  // Every section opens at its top, not where the one before it had been scrolled to.
  useLayoutEffect(() => {
    if (workspace.current) workspace.current.scrollTop = 0;
  }, [section]);

  useEffect(() => {
    if (section !== 'log') setTableFocus(null);
    // A notice speaks of the section it was given in.
    clear.current();
  }, [section]);

  const closeSideEditor = () => {
    const noted = pendingSection !== 'editor' ? pendingSection : null;
    setPendingSection(null);
    if (pendingSelection) {
      setSelected(pendingSelection);
      setPendingSelection(null);
      setCameFrom(null);
      return;
    }
    setSelected(null);
    if (noted) {
      setSection(noted);
      setCameFrom(null);
    } else if (cameFrom) {
      setSection('operating');
      setCameFrom(null);
    }
  };

  return {
    section,
    setSection,
    selected,
    setSelected,
    shownConfirmations,
    showRows: (rows: QsoView[], confirmations: Record<string, string[]>) => {
      setShownRows(rows);
      setShownConfirmations(confirmations);
    },
    tableFocus,
    setTableFocus,
    cameFrom,
    setCameFrom,
    recordEditor,
    setRecordEditor,
    pendingSection,
    setPendingSection,
    pendingSelection,
    setPendingSelection,
    programsStart,
    setProgramsStart,
    selectedRow,
    sideRow,
    navigate,
    closeSideEditor,
    workspace,
  };
}
export type Navigation = ReturnType<typeof useNavigation>;
