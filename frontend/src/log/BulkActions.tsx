// The checked rows and what is done to them at once: the selection strip (to the trash, a work
// profile, restore, erase for good) with its questions, and emptying the trash.
import { useEffect, useState, type Dispatch, type RefObject, type SetStateAction } from 'react';
import { errorText } from '../bridge';
import { useGate } from '../kit/gate';
import type { RequestOf } from '../api';
import { formatNumber, plural, translate } from '../language';
import { PopupMenu } from '../kit/PopupMenu';
import type { Json } from '../types/json';
import type { TablePage } from '../types/log';
import type { Preset } from '../types/operating';

// The actions on a selection; each answers how many contacts it changed.
type BulkCommand = 'trash_contacts' | 'assign_activity' | 'restore_contacts' | 'purge_contacts';

export type Pending = { kind: 'trash' } | { kind: 'purge' } | { kind: 'profile'; id: string | null; name: string };

export function useSelection() {
  const [selectedIds, setSelectedIds] = useState<ReadonlySet<string>>(() => new Set());
  const [allInFilter, setAllInFilter] = useState(false);
  const [pending, setPending] = useState<Pending | null>(null);
  const [running, setRunning] = useState(false);
  const [emptyAsk, setEmptyAsk] = useState(false);
  // After an own change the frame's trash count is old until the change notification's
  // snapshot read, which comes with the next version: until a load of that version is done,
  // emptying waits, so its question never names a count from before the change.
  const [countFor, setCountFor] = useState<number | null>(null);
  // Without change notifications no new version comes: the count is taken as it stands.
  useEffect(() => {
    if (countFor === null) return;
    const timer = setTimeout(() => setCountFor(null), 3000);
    return () => clearTimeout(timer);
  }, [countFor]);
  const clearSelection = () => {
    setSelectedIds(new Set());
    setAllInFilter(false);
    setPending(null);
  };
  return {
    selectedIds,
    setSelectedIds,
    allInFilter,
    setAllInFilter,
    pending,
    setPending,
    running,
    setRunning,
    emptyAsk,
    setEmptyAsk,
    countFor,
    setCountFor,
    clearSelection,
  };
}
export type Selection = ReturnType<typeof useSelection>;

// What an own change needs of the table around it.
export interface ChangeContext {
  alive: RefObject<boolean>;
  versionRef: RefObject<number>;
  setFeedback: (text: string) => void;
  setReload: Dispatch<SetStateAction<number>>;
}

const countedContacts = (n: number) => plural(n, 'łączność', 'łączności', 'łączności');

export function SelectionStrip({
  page,
  selection,
  selectionCount,
  selectionRequest,
  presets,
  disabled,
  loading,
  change,
}: {
  page: TablePage;
  selection: Selection;
  selectionCount: number;
  selectionRequest: Json;
  presets: Preset[];
  disabled: boolean;
  loading: boolean;
  change: ChangeContext;
}) {
  const { selectedIds, allInFilter, pending, setPending, running, setRunning, setCountFor, clearSelection } = selection;
  const { alive, versionRef, setFeedback, setReload } = change;
  const run = useGate();

  const runBulk = async (request: RequestOf<BulkCommand>, message: (n: number) => string) => {
    setRunning(true);
    setFeedback('');
    try {
      const reply = (await run(request, false)) ?? {};
      const n = reply.changed ?? reply.restored ?? reply.erased ?? 0;
      if (!alive.current) return;
      setFeedback(message(n));
      clearSelection();
      setCountFor(versionRef.current);
      setReload((r) => r + 1);
    } catch (failure) {
      if (!alive.current) return;
      setFeedback(errorText(failure));
      setPending(null);
    } finally {
      if (alive.current) setRunning(false);
    }
  };

  const question = (text: string, confirm: string, danger: boolean, go: () => void) => (
    <>
      <span className="strip-question">{text}</span>
      <button type="button" className={danger ? 'danger' : 'primary'} autoFocus disabled={running} onClick={go}>
        {confirm}
      </button>
      <button type="button" disabled={running} onClick={() => setPending(null)}>
        {translate('Anuluj')}
      </button>
    </>
  );
  return (
    <div className="selection-strip" role="group" aria-label={translate('Zaznaczone QSO')}>
      {page === 'active' && !pending && (
        <>
          <button type="button" className="quiet" aria-label={translate('Wyczyść zaznaczenie')} onClick={clearSelection}>
            ✕
          </button>
          <span>
            {translate('Zaznaczone: {0}', { 0: formatNumber(selectionCount) })}
            {allInFilter && ` ${translate('— wszystkie w filtrze')}`}
          </span>
          <span className="separator" aria-hidden="true" />
          {presets.length > 0 && (
            <PopupMenu label={translate('Profil pracy')} button={`${translate('Profil pracy')} ▾`} disabled={disabled || loading}>
              {(close) => (
                <>
                  <p className="eyebrow">{translate('Przypisz profil pracy')}</p>
                  {presets.map((preset) => (
                    <button key={preset.id} type="button" role="menuitem" onClick={() => (close(), setPending({ kind: 'profile', id: preset.id, name: preset.name }))}>
                      {preset.name}
                    </button>
                  ))}
                  <button type="button" role="menuitem" className="muted" onClick={() => (close(), setPending({ kind: 'profile', id: null, name: '' }))}>
                    {translate('— bez profilu —')}
                  </button>
                </>
              )}
            </PopupMenu>
          )}
          <button type="button" className="danger" disabled={disabled || loading} onClick={() => setPending({ kind: 'trash' })}>
            {translate('Przenieś do kosza')}
          </button>
        </>
      )}
      {page === 'active' &&
        pending?.kind === 'trash' &&
        question(
          translate('Przenieść {0} do kosza? Można je stamtąd przywrócić.', { 0: countedContacts(selectionCount) }),
          translate('Przenieś do kosza'),
          true,
          () =>
            void runBulk({ command: 'trash_contacts', selection: selectionRequest }, (n) => translate('Przeniesiono do kosza: {0}.', { 0: formatNumber(n) })),
        )}
      {page === 'active' &&
        pending?.kind === 'profile' &&
        (pending.id
          ? question(
              translate('Przypisać profil „{0}” {1}?', { 0: pending.name, 1: plural(selectionCount, 'łączności', 'łącznościom', 'łącznościom') }),
              translate('Przypisz'),
              false,
              () =>
                void runBulk({ command: 'assign_activity', selection: selectionRequest, activity: pending.id }, (n) =>
                  translate('Profil „{0}”: {1}.', { 0: pending.name, 1: countedContacts(n) }),
                ),
            )
          : question(translate('Zdjąć profil pracy z {0}?', { 0: countedContacts(selectionCount) }), translate('Zdejmij'), false, () =>
              void runBulk({ command: 'assign_activity', selection: selectionRequest, activity: null }, (n) =>
                translate('Zdjęto profil pracy: {0}.', { 0: countedContacts(n) }),
              ),
            ))}
      {page === 'trash' && !pending && (
        <>
          <button type="button" className="quiet" aria-label={translate('Wyczyść zaznaczenie')} onClick={clearSelection}>
            ✕
          </button>
          <span>{translate('Zaznaczone: {0}', { 0: formatNumber(selectionCount) })}</span>
          <span className="separator" aria-hidden="true" />
          <button
            type="button"
            disabled={disabled || loading || running}
            onClick={() =>
              void runBulk({ command: 'restore_contacts', ids: [...selectedIds] }, (n) => translate('Przywrócono: {0}.', { 0: formatNumber(n) }))
            }
          >
            {translate('Przywróć ({0})', { 0: formatNumber(selectionCount) })}
          </button>
          <button type="button" className="danger" disabled={disabled || loading || running} onClick={() => setPending({ kind: 'purge' })}>
            {translate('Usuń na zawsze…')}
          </button>
        </>
      )}
      {page === 'trash' &&
        pending?.kind === 'purge' &&
        question(translate('Usunąć na zawsze {0}? Nie da się tego cofnąć.', { 0: countedContacts(selectionCount) }), translate('Usuń na zawsze'), true, () =>
          void runBulk({ command: 'purge_contacts', ids: [...selectedIds] }, (n) => translate('Usunięto na zawsze: {0}.', { 0: formatNumber(n) })),
        )}
    </div>
  );
}

// Emptying the whole trash, behind a question that names how much goes.
export function EmptyTrashGroup({
  shownTrash,
  selection,
  disabled,
  loading,
  change,
}: {
  shownTrash: number;
  selection: Selection;
  disabled: boolean;
  loading: boolean;
  change: ChangeContext;
}) {
  const { emptyAsk, setEmptyAsk, countFor, setCountFor } = selection;
  const { alive, versionRef, setFeedback, setReload } = change;
  const countOld = countFor !== null;
  const run = useGate();

  const emptyTrash = async () => {
    setEmptyAsk(false);
    setFeedback('');
    try {
      const reply = (await run({ command: 'empty_trash' }, false)) ?? {};
      if (!alive.current) return;
      setFeedback(translate('Usunięto na zawsze: {0}. Zniknie też z pozostałych urządzeń.', { 0: formatNumber(reply.erased ?? 0) }));
      setCountFor(versionRef.current);
      setReload((r) => r + 1);
    } catch (failure) {
      if (alive.current) setFeedback(errorText(failure));
    }
  };

  return (
    <div className="empty-trash" role="group" aria-label={translate('Kosz')}>
      {emptyAsk ? (
        <>
          <span>{translate('Usunąć na zawsze wszystko z kosza ({0})? Nie da się tego cofnąć.', { 0: formatNumber(shownTrash) })}</span>
          <button type="button" autoFocus onClick={() => setEmptyAsk(false)}>
            {translate('Anuluj')}
          </button>
          <button type="button" className="danger" disabled={disabled || loading || countOld} onClick={() => void emptyTrash()}>
            {translate('Tak, opróżnij kosz')}
          </button>
        </>
      ) : (
        <button type="button" disabled={disabled || loading || countOld} onClick={() => setEmptyAsk(true)}>
          {translate('Opróżnij kosz…')}
        </button>
      )}
    </div>
  );
}
