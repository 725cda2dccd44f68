import { Suspense, lazy, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ComponentType, type ReactNode } from 'react';
import type { Command, ReplyOf, RequestOf } from './api';
import {
  errorText,
  listenChanged,
  logbooks as listLogbooks,
  openDownloadPage,
  openMail,
  openSite,
  sendRequest,
  type Json,
  type LogbookInfo,
} from './bridge';
import { supersededPeers } from './devices/superseded';
import { SyncBar } from './devices/SyncBar';
import { formatNumber, takeReopenSection, translate } from './language';
import { LogbookMenu, OtherLogbooksList } from './LogbookMenu';
import type { ConfirmScope, TableFocus, TablePage } from './log/ContactTable';
import type { Equipment } from './log/CorrectionPanel';
import type { RecordEditor } from './log/RecordView';
import { defaultSyncPreferences } from './preferences';
import { LanguageMenu } from './settings/LanguageMenu';
import { loadRetried } from './chunks';
import { BrandMark, BusyError, ScreenErrorBoundary, WorkspaceModal } from './shared';
import type { DeviceEntry, Operating, QsoView, Request, Snapshot, UpdateView } from './types';
import { BUILD_TAG, VERSION } from './version';
import { Icon } from './icons';

// The screens come in chunks of their own, so that the frame is drawn from the small first
// script at once; each chunk is asked for once, the first screen's as this module loads and the
// rest after the first snapshot, while the operator still reads the first screen.
function screen<M extends Record<K, ComponentType<any>>, K extends keyof M>(load: () => Promise<M>, name: K) {
  let loading: Promise<M> | undefined;
  const fetch = () => (loading ??= loadRetried(load));
  return Object.assign(lazy(() => fetch().then((module) => ({ default: module[name] }))), { fetch });
}
const OperatingScreen = screen(() => import('./operating/OperatingScreen'), 'OperatingScreen');
const ContactTable = screen(() => import('./log/ContactTable'), 'ContactTable');
const CorrectionPanel = screen(() => import('./log/CorrectionPanel'), 'CorrectionPanel');
const RecordView = screen(() => import('./log/RecordView'), 'RecordView');
const DevicesPage = screen(() => import('./devices/DevicesPage'), 'DevicesPage');
const ProgramsScreen = screen(() => import('./programs/ProgramsScreen'), 'ProgramsScreen');
const ExportPackagesPage = screen(() => import('./exchange/ExportPackagesPage'), 'ExportPackagesPage');
const SettingsPage = screen(() => import('./settings/SettingsPage'), 'SettingsPage');
const CabrilloDialog = screen(() => import('./exchange/CabrilloDialog'), 'CabrilloDialog');
const ConfirmationDialog = screen(() => import('./confirmations/ConfirmationDialog'), 'ConfirmationDialog');
const WelcomeScreen = screen(() => import('./WelcomeScreen'), 'WelcomeScreen');
const SCREENS = [
  OperatingScreen,
  ContactTable,
  CorrectionPanel,
  RecordView,
  WelcomeScreen,
  DevicesPage,
  ProgramsScreen,
  ExportPackagesPage,
  SettingsPage,
  CabrilloDialog,
  ConfirmationDialog,
];

export const SECTIONS = ['praca', 'dziennik', 'devices', 'programs', 'trash', 'conflicts', 'settings', 'export'] as const;
export type Section = (typeof SECTIONS)[number];

// Names and descriptions are dictionary keys; they are translated where they are shown.
const SECTION_TEXT: Record<Section, { name: string; description?: string }> = {
  praca: { name: 'Praca' },
  dziennik: {
    name: 'Dziennik',
    description: 'Przeglądaj, poprawiaj i potwierdzaj łączności; importuj i eksportuj ADIF.',
  },
  devices: { name: 'Urządzenia', description: 'Komputery z tym dziennikiem i to, co już do nich dotarło.' },
  programs: { name: 'Programy' },
  trash: { name: 'Kosz', description: 'Usunięcie jest synchronizowane. Przywrócenie jest Twoją decyzją.' },
  conflicts: {
    name: 'Do rozstrzygnięcia',
    description: 'Równoległe zmiany pozostają widoczne, dopóki ich nie rozstrzygniesz.',
  },
  settings: { name: 'Ustawienia', description: 'Konta, sieć i dane tego komputera.' },
  export: {
    name: 'Paczki eksportowe',
    description: 'Pliki według zasad programu, sprawdzone przed zapisem. Zwykły eksport ADIF jest w Dzienniku.',
  },
};

const NAVIGATION: Section[] = ['praca', 'dziennik', 'devices', 'programs'];
const LOG_SECTIONS: Section[] = ['dziennik', 'trash', 'conflicts'];

// Requests that never take the gate: they read, or run beside an operation on purpose.
export const PASS_THROUGH = new Set(['find_pairing', 'programs', 'catalogs', 'preview_program', 'evaluate_program']);

export const BUSY_TEXT = 'Operacja jest już w toku.';

const isSection = (value: string | null): value is Section =>
  value !== null && (SECTIONS as readonly string[]).includes(value);

// The first section's screens are asked for before the frame renders: the operating screen
// holds the log sections and stays mounted in every section.
{
  const reopen = takeReopenSection();
  const first = isSection(reopen) ? reopen : 'praca';
  void OperatingScreen.fetch();
  if (LOG_SECTIONS.includes(first)) void ContactTable.fetch();
  else if (first === 'devices') void DevicesPage.fetch();
  else if (first === 'programs') void ProgramsScreen.fetch();
  else if (first === 'settings') void SettingsPage.fetch();
  else if (first === 'export') void ExportPackagesPage.fetch();
}

// The other screens, one after another once the first screen is up, so a later move shows at once.
async function fetchScreens() {
  await new Promise((done) => setTimeout(done, 1000));
  for (const chunk of SCREENS) await chunk.fetch().catch(() => {});
}

const tablePage = (section: Section): TablePage =>
  section === 'trash' ? 'trash' : section === 'conflicts' ? 'conflicts' : 'active';

// Rigs and antennas offered by the editors: the choice lists first, then the typed texts split
// at commas and semicolons; blanks dropped, repeats dropped ignoring case, first spelling kept.
export function equipmentChoices(operatings: Operating[]): Equipment {
  const collect = (lists: (o: Operating) => string[] | undefined, typed: (o: Operating) => string | undefined) => {
    const out: string[] = [];
    const seen = new Set<string>();
    const push = (raw: string) => {
      const entry = raw.trim();
      if (!entry || seen.has(entry.toLowerCase())) return;
      seen.add(entry.toLowerCase());
      out.push(entry);
    };
    for (const o of operatings) (lists(o) ?? []).forEach(push);
    for (const o of operatings) (typed(o) ?? '').split(/[,;]/).forEach(push);
    return out;
  };
  return {
    rigs: collect((o) => o.rig_choices, (o) => o.my_rig),
    antennas: collect((o) => o.antenna_choices, (o) => o.my_antenna),
  };
}

function rowHeads(row: QsoView): string[] {
  return row.variants.map((v) => v.head);
}

function rowContact(row: QsoView): Json {
  const first = row.variants[0];
  return (first?.change.qso ?? null) as Json;
}

type CameFrom = { call: string; search?: string };

// The root of the interface: the snapshot, the exclusive gate, synchronisation, the start-up
// of services, the top bar and the workspace.
export function AppShell() {
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [error, setError] = useState('');
  const [success, setSuccess] = useState('');
  const [section, setSection] = useState<Section>(() => {
    const reopen = takeReopenSection();
    return isSection(reopen) ? reopen : 'praca';
  });
  const [busy, setBusy] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const [lastSyncFailure, setLastSyncFailure] = useState(0);
  const [version, setVersion] = useState(0);
  const [selected, setSelected] = useState<string | null>(null);
  const [shownRows, setShownRows] = useState<QsoView[]>([]);
  const [shownConfirmations, setShownConfirmations] = useState<Record<string, string[]>>({});
  const [tableFocus, setTableFocus] = useState<TableFocus | null>(null);
  const [cameFrom, setCameFrom] = useState<CameFrom | null>(null);
  const [recordEditor, setRecordEditor] = useState<RecordEditor | null>(null);
  const [pendingSection, setPendingSection] = useState<Section | 'editor' | null>(null);
  const [pendingSelection, setPendingSelection] = useState<string | null>(null);
  const [operatingDirty, setOperatingDirty] = useState(false);
  const [programsStart, setProgramsStart] = useState('');
  const [otherLogbooks, setOtherLogbooks] = useState<LogbookInfo[]>([]);
  const [stalledLogbooks, setStalledLogbooks] = useState<LogbookInfo[]>([]);
  const [update, setUpdate] = useState<UpdateView | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [confirmation, setConfirmation] = useState<{ rows: QsoView[]; scope: ConfirmScope | null } | null>(null);
  const [cabrilloOpen, setCabrilloOpen] = useState(false);

  const alive = useRef(true);
  const sequence = useRef(0);
  const busyRef = useRef(false);
  const syncingRef = useRef(false);
  const snapshotRef = useRef<Snapshot | null>(null);
  const startedServices = useRef(false);
  const updateAsked = useRef(false);
  const moreButton = useRef<HTMLButtonElement>(null);
  const moreRoot = useRef<HTMLDivElement>(null);
  const workspace = useRef<HTMLDivElement>(null);
  const changeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // After a request of ours, the view moves on and the snapshot is read again; the changes it
  // announced meanwhile are seen by that read, so their own pending read is not needed. Every
  // screen then reloads once per request instead of twice, which a large log feels.
  const advanceAfterRequest = useCallback(() => {
    clearTimeout(changeTimer.current);
    setVersion((v) => v + 1);
  }, []);

  // Reads the snapshot; only the read started last may set it. A read overtaken by a later one
  // (a change notification's) ends with that one, so whoever waits for it (a request holding the
  // screen busy) goes on only once the screen shows a state at least as fresh as its own, never
  // with the controls back on over the state from before the request. The promise fails when
  // the read it ends with fails and is still the latest one.
  const newestRead = useRef<Promise<void>>(Promise.resolve());
  const refreshSnapshot = useCallback(async (): Promise<void> => {
    const mine = ++sequence.current;
    const read = sendRequest({ command: 'snapshot' }).then((answer) => {
      if (mine !== sequence.current || !alive.current) return;
      snapshotRef.current = answer;
      setSnapshot(answer);
    });
    newestRead.current = read;
    try {
      await read;
    } catch (failure) {
      if (mine === sequence.current && alive.current) throw failure;
    }
    for (let settled = read; newestRead.current !== settled && alive.current; ) {
      settled = newestRead.current;
      try {
        await settled;
      } catch (failure) {
        if (newestRead.current === settled && alive.current) throw failure;
      }
    }
  }, []);

  const readShowingErrors = useCallback(() => {
    refreshSnapshot().catch((failure) => alive.current && setError(errorText(failure)));
  }, [refreshSnapshot]);

  // Change notifications and window focus: one read 100 ms after the last of a burst.
  useEffect(() => {
    alive.current = true;
    const schedule = () => {
      clearTimeout(changeTimer.current);
      // The version moves on with the snapshot read after the change, so a screen that reloads
      // for it sees the counts of the same moment.
      changeTimer.current = setTimeout(() => {
        refreshSnapshot()
          .catch((failure) => alive.current && setError(errorText(failure)))
          .finally(() => alive.current && setVersion((v) => v + 1));
      }, 100);
    };
    let unlisten: (() => void) | undefined;
    let gone = false;
    listenChanged(schedule).then(
      (fn) => {
        if (gone) fn();
        else unlisten = fn;
        readShowingErrors();
      },
      (failure) => {
        if (gone) return;
        setError(translate('Nie działają powiadomienia o zmianach. {0}', { 0: errorText(failure) }));
        readShowingErrors();
      },
    );
    // The window's focus reads again when the operator comes back to it; the focus it takes
    // as it first appears finds nothing new, and would have every screen read its first data
    // twice.
    let away = false;
    const leave = () => (away = true);
    const back = () => {
      if (!away) return;
      away = false;
      schedule();
    };
    window.addEventListener('blur', leave);
    window.addEventListener('focus', back);
    return () => {
      gone = true;
      alive.current = false;
      sequence.current++;
      clearTimeout(changeTimer.current);
      window.removeEventListener('blur', leave);
      window.removeEventListener('focus', back);
      unlisten?.();
    };
  }, [readShowingErrors, refreshSnapshot]);

  // A shown pairing code expires: read again one second after its end.
  useEffect(() => {
    const pairing = snapshot?.pairing;
    if (!pairing || typeof pairing.open_seconds !== 'number' || pairing.pending !== null) return;
    const timer = setTimeout(readShowingErrors, (pairing.open_seconds + 1) * 1000);
    return () => clearTimeout(timer);
  }, [snapshot, readShowingErrors]);

  const runExclusive = useCallback(
    async <C extends Command>(request: RequestOf<C>, report = true): Promise<ReplyOf<C>> => {
      if (PASS_THROUGH.has(request.command)) return sendRequest(request);
      if (busyRef.current) throw new BusyError(translate(BUSY_TEXT));
      busyRef.current = true;
      setBusy(true);
      setError('');
      setSuccess('');
      try {
        let reply: ReplyOf<C>;
        try {
          reply = await sendRequest(request);
        } catch (failure) {
          if (report && alive.current) setError(errorText(failure));
          throw failure;
        }
        advanceAfterRequest();
        try {
          await refreshSnapshot();
        } catch (failure) {
          if (alive.current)
            setError(translate('Operacja wykonana, ale nie udało się odświeżyć widoku. {0}', { 0: errorText(failure) }));
        }
        return reply;
      } finally {
        busyRef.current = false;
        if (alive.current) setBusy(false);
      }
    },
    [advanceAfterRequest, refreshSnapshot],
  );

  const runQuiet = useCallback(
    async <C extends Command>(request: RequestOf<C>): Promise<ReplyOf<C>> => {
      const reply = await sendRequest(request);
      advanceAfterRequest();
      await refreshSnapshot().catch(() => {});
      return reply;
    },
    [advanceAfterRequest, refreshSnapshot],
  );

  const runSilent = useCallback(<C extends Command>(request: RequestOf<C>) => runExclusive(request, false), [runExclusive]);

  const syncNow = useCallback(
    async (automatic = false) => {
      if (syncingRef.current || busyRef.current) return;
      syncingRef.current = true;
      setSyncing(true);
      if (!automatic) setError('');
      try {
        const results = await sendRequest({ command: 'sync' });
        const superseded = supersededPeers(snapshotRef.current?.devices ?? []);
        const kept = (Array.isArray(results) ? results : []).filter((r) => !superseded.has(r.device));
        setLastSyncFailure(kept.length === 0 || kept.some((r) => !r.ok) ? Date.now() : 0);
        advanceAfterRequest();
        await refreshSnapshot();
      } catch (failure) {
        setLastSyncFailure(Date.now());
        if (!automatic && alive.current) setError(errorText(failure));
      } finally {
        syncingRef.current = false;
        if (alive.current) setSyncing(false);
      }
    },
    [advanceAfterRequest, refreshSnapshot],
  );

  const counts = snapshot?.counts ?? { active: 0, conflicts: 0, trash: 0 };
  const thisDevice = snapshot?.device ?? null;
  const disconnected = !!thisDevice && (snapshot?.devices ?? []).some((e) => e.device.id === thisDevice.id && e.revoked);
  const syncPreferences = snapshot?.sync_preferences ?? defaultSyncPreferences;
  const peers = useMemo<DeviceEntry[]>(
    () => (snapshot?.devices ?? []).filter((e) => !e.revoked && e.device.id !== thisDevice?.id),
    [snapshot, thisDevice],
  );
  const superseded = useMemo(() => supersededPeers(snapshot?.devices ?? []), [snapshot]);
  const hasCollection = !!snapshot?.collection;

  // Automatic synchronisation: while there is a peer still to reach.
  const wanted =
    hasCollection &&
    syncPreferences.enabled &&
    (syncPreferences.lan || syncPreferences.internet) &&
    !disconnected &&
    peers.some(
      (p) =>
        !superseded.has(p.device.id) &&
        !!p.address &&
        (!p.sync || p.sync.confirmed_at === null || p.sync.confirmed_at === undefined || p.sync.pending > 0),
    );
  const retrySeconds = syncPreferences.retry_seconds;
  useEffect(() => {
    if (!wanted || busy || syncing) return;
    const delay = Math.max(750, lastSyncFailure + retrySeconds * 1000 - Date.now());
    const timer = setTimeout(() => void syncNow(true), delay);
    return () => clearTimeout(timer);
  }, [wanted, busy, syncing, lastSyncFailure, retrySeconds, syncNow]);

  // The services the stored preferences enable, once, at the first snapshot with a collection.
  useEffect(() => {
    if (startedServices.current || !snapshot?.collection || busy || syncing || disconnected) return;
    startedServices.current = true;
    const first = snapshot;
    void (async () => {
      const quietly = (request: Request) => runExclusive(request, false).catch(() => {});
      const wsjtx = first.wsjtx;
      if (wsjtx?.preferences?.enabled && !wsjtx.status?.listening)
        await quietly({ command: 'wsjtx', preferences: wsjtx.preferences });
      const rig = first.rig;
      if (rig?.preferences?.enabled && !rig.status?.polling) await quietly({ command: 'rig', preferences: rig.preferences });
      const prefs = first.sync_preferences ?? defaultSyncPreferences;
      if (prefs.lan || prefs.internet) await quietly({ command: 'network', lan: prefs.lan, internet: prefs.internet });
    })();
  }, [snapshot, busy, syncing, disconnected, runExclusive]);

  // The update check, once the first snapshot is in; then the screens not shown yet.
  useEffect(() => {
    if (!snapshot || updateAsked.current) return;
    updateAsked.current = true;
    void fetchScreens();
    sendRequest({ command: 'check_update' }).then(
      (view) => alive.current && setUpdate(view),
      () => {},
    );
  }, [snapshot]);

  // Other logbooks: the way back from one that is not set up yet, and the background logbooks
  // whose synchronisation thread could not be started. Read with every snapshot while this one
  // is not set up, otherwise with the first (switching and adding a logbook reload the page).
  const logbooksListed = useRef(false);
  useEffect(() => {
    if (!snapshot || (snapshot.collection && logbooksListed.current)) return;
    logbooksListed.current = true;
    listLogbooks().then(
      (list) => {
        if (!alive.current) return;
        setOtherLogbooks(list.filter((b) => !b.active && b.name !== null));
        setStalledLogbooks(list.filter((b) => !b.active && b.background_error));
      },
      () => {},
    );
  }, [snapshot]);

  // The side editor belongs to the selected row while it is neither in conflict nor deleted.
  const selectedRow = useMemo(() => {
    if (!selected) return null;
    if (recordEditor && recordEditor.id === selected) return recordEditor.row;
    return shownRows.find((r) => r.id === selected) ?? null;
  }, [selected, shownRows, recordEditor]);
  const sideRow = section === 'dziennik' && selectedRow && !selectedRow.conflict && !selectedRow.deleted ? selectedRow : null;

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
    if (section !== 'dziennik') setTableFocus(null);
    // A notice speaks of the section it was given in.
    setSuccess('');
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
      setSection('praca');
      setCameFrom(null);
    }
  };

  const movedToTrash = 'Przeniesiono do kosza. Historię i przywracanie znajdziesz w zakładce Kosz.';

  const equipment = useMemo(
    () => equipmentChoices(snapshot ? [snapshot.operating ?? {}, ...(snapshot.presets ?? []).map((p) => p.operating ?? {})] : []),
    [snapshot],
  );
  const deviceNames = useMemo(() => {
    const out: Record<string, string> = {};
    for (const e of snapshot?.devices ?? []) out[e.device.id] = e.device.name;
    return out;
  }, [snapshot]);

  // The "More" menu closes on a press outside, when the focus leaves it, and on Escape.
  useEffect(() => {
    if (!menuOpen) return;
    const outside = (event: Event) => {
      if (moreRoot.current && event.target instanceof Node && !moreRoot.current.contains(event.target)) setMenuOpen(false);
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      setMenuOpen(false);
      moreButton.current?.focus();
    };
    document.addEventListener('pointerdown', outside);
    document.addEventListener('focusin', outside);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('pointerdown', outside);
      document.removeEventListener('focusin', outside);
      document.removeEventListener('keydown', escape);
    };
  }, [menuOpen]);

  const checkAgain = () => {
    setError('');
    readShowingErrors();
  };

  const text = SECTION_TEXT[section];
  const heading: ReactNode = (
    <div className="page-heading">
      {snapshot?.device !== null && (
        <div className="page-title-row">
          <h1>{translate(text.name)}</h1>
          {section === 'praca' && counts.active > 0 && (
            <span className="title-count">{formatNumber(counts.active)} QSO</span>
          )}
        </div>
      )}
      {text.description && <p className="muted">{translate(text.description)}</p>}
      {(error || success) && (
        <div className="page-message-slot">
          {error && (
            <div className="page-message error" role="alert">
              <span>{error}</span>
              <button type="button" className="quiet" onClick={checkAgain}>
                {translate('Sprawdź ponownie')}
              </button>
              <button
                type="button"
                className="quiet"
                aria-label={translate('Zamknij komunikat o błędzie')}
                onClick={() => setError('')}
              >
                ×
              </button>
            </div>
          )}
          {success && (
            <div className="page-message success" role="status">
              <span>{success}</span>
              <button type="button" className="quiet" aria-label={translate('Zamknij komunikat')} onClick={() => setSuccess('')}>
                ×
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  );

  const loading = <p className="empty">{translate('Wczytywanie…')}</p>;
  const inLog = LOG_SECTIONS.includes(section);
  const logLayout = inLog && snapshot?.collection && (
    <div className={`log-layout${sideRow ? ' with-correction' : ''}`}>
      <Suspense fallback={loading}>
      <ContactTable
        page={tablePage(section)}
        initialSearch={cameFrom?.search ?? ''}
        focus={section === 'dziennik' ? tableFocus : null}
        preferenceKey={snapshot.collection.collection}
        listener={snapshot.listener}
        myGrid={snapshot.operating?.my_gridsquare ?? ''}
        selected={selected}
        disabled={recordEditor !== null}
        version={version}
        presets={snapshot.presets ?? []}
        trashCount={counts.trash}
        onSelect={(id) => {
          if (sideRow && sideRow.id !== id) setPendingSelection(id);
          else setSelected(id);
        }}
        onRows={(rows, confirmations) => {
          setShownRows(rows);
          setShownConfirmations(confirmations);
        }}
        onConfirm={(rows, scope) => setConfirmation({ rows, scope })}
        onConfirmations={() => setConfirmation({ rows: [], scope: null })}
        onPackages={() => navigate('export')}
        onCabrillo={() => setCabrilloOpen(true)}
        onFocusClear={() => setTableFocus(null)}
      />
      {sideRow ? (
        <CorrectionPanel
          row={sideRow}
          qso={rowContact(sideRow)}
          beside={shownConfirmations[sideRow.id] ?? []}
          equipment={equipment}
          programs={snapshot.programs ?? []}
          devices={deviceNames}
          busy={busy || disconnected}
          back={cameFrom}
          closeRequested={pendingSection !== null || pendingSelection !== null}
          onSave={async (qso) => {
            const reply = await runExclusive(
              { command: 'save', id: sideRow.id, qso, expected_heads: rowHeads(sideRow), restore: false },
              false,
            );
            closeSideEditor();
            return reply;
          }}
          onRemove={async () => {
            const reply = await runExclusive({ command: 'delete', id: sideRow.id, expected_heads: rowHeads(sideRow) });
            setSuccess(translate(movedToTrash));
            closeSideEditor();
            return reply;
          }}
          onCancel={closeSideEditor}
          onKeepEditing={() => {
            setPendingSection(null);
            setPendingSelection(null);
          }}
          onConfirm={() => setConfirmation({ rows: [sideRow], scope: { selection: { ids: [sideRow.id] }, count: 1 } })}
        />
      ) : (
        selectedRow && (
          <RecordView
            row={selectedRow}
            busy={busy || disconnected}
            programs={snapshot.programs ?? []}
            editor={recordEditor && recordEditor.id === selectedRow.id ? recordEditor : null}
            closeRequested={pendingSection !== null}
            edit={(qso) =>
              setRecordEditor({
                id: selectedRow.id,
                qso,
                expectedHeads: rowHeads(selectedRow),
                restore: selectedRow.deleted,
                row: selectedRow,
                title: selectedRow.conflict
                  ? translate('Rozwiąż konflikt QSO')
                  : selectedRow.deleted
                    ? translate('Przywróć łączność')
                    : translate('Edytuj łączność'),
              })
            }
            save={async (qso) => {
              const editor = recordEditor;
              const reply = await runExclusive(
                {
                  command: 'save',
                  id: selectedRow.id,
                  qso,
                  expected_heads: editor?.expectedHeads ?? rowHeads(selectedRow),
                  restore: editor?.restore ?? selectedRow.deleted,
                },
                false,
              );
              setRecordEditor(null);
              setPendingSection(null);
              return reply;
            }}
            cancelEdit={() => {
              setRecordEditor(null);
              if (pendingSection && pendingSection !== 'editor') {
                setSection(pendingSection);
                setSelected(null);
              }
              setPendingSection(null);
            }}
            requestDiscard={() => setPendingSection('editor')}
            onKeepEditing={() => setPendingSection(null)}
            close={() => setSelected(null)}
            remove={async () => {
              const reply = await runExclusive({ command: 'delete', id: selectedRow.id, expected_heads: rowHeads(selectedRow) });
              setSelected(null);
              setSuccess(translate(movedToTrash));
              return reply;
            }}
            erase={async () => {
              const reply = await runExclusive({ command: 'purge', id: selectedRow.id, expected_heads: rowHeads(selectedRow) });
              setSelected(null);
              setSuccess(translate('Usunięto na zawsze, także z pozostałych urządzeń.'));
              return reply;
            }}
          />
        )
      )}
      </Suspense>
    </div>
  );

  const returnBanner = section === 'dziennik' && cameFrom && sideRow && (
    <div className="return-banner">
      <button type="button" onClick={() => navigate('praca')}>
        {translate('← Praca')}
      </button>
      <span>
        {cameFrom.call
          ? translate('Otwarte z Pracy · po zapisie wrócisz do wpisu {0}', { 0: cameFrom.call })
          : translate('Otwarte z Pracy · po zapisie wrócisz do Pracy')}
      </span>
      <span className="muted">{translate('Esc wraca bez zmian')}</span>
    </div>
  );

  const chooseMore = (action: () => void) => {
    setMenuOpen(false);
    action();
  };

  return (
    <div className="app-shell">
      <header className="topbar">
        <div className="brand">
          <BrandMark size={28} />
          <div>
            <span className="brand-name">vantrel</span>
            <small className="brand-credit">{translate('od zespołu vantrel')}</small>
          </div>
        </div>
        {snapshot?.collection && (
          <div className="topbar-logbook">
            <LogbookMenu
              name={snapshot.logbook}
              busy={busy || disconnected}
              run={(request) => runExclusive(request)}
              unsaved={operatingDirty || recordEditor !== null}
            />
          </div>
        )}
        <nav aria-label={translate('Główna nawigacja')}>
          {NAVIGATION.map((id) => (
            <button
              key={id}
              type="button"
              className={`nav-item${section === id ? ' active' : ''}`}
              aria-current={section === id ? 'page' : undefined}
              onClick={() => navigate(id)}
            >
              {translate(SECTION_TEXT[id].name)}
            </button>
          ))}
        </nav>
        <div className="more" ref={moreRoot}>
          <button
            ref={moreButton}
            type="button"
            className="more-summary"
            aria-expanded={menuOpen}
            aria-controls="more-navigation"
            onClick={() => setMenuOpen((open) => !open)}
          >
            {translate('Więcej')} <span aria-hidden="true">⌄</span>
          </button>
          {menuOpen && (
            <ul className="more-menu" id="more-navigation">
              <li>
                <button type="button" onClick={() => chooseMore(() => navigate('trash'))}>
                  {translate('Kosz')}
                  {counts.trash > 0 && <span className="nav-count">{formatNumber(counts.trash)}</span>}
                </button>
              </li>
              <li>
                <button type="button" onClick={() => chooseMore(() => navigate('conflicts'))}>
                  {translate('Do rozstrzygnięcia')}
                  {counts.conflicts > 0 && <span className="nav-count amber">{formatNumber(counts.conflicts)}</span>}
                </button>
              </li>
              <li role="separator" />
              <li>
                <button type="button" onClick={() => chooseMore(() => navigate('settings'))}>
                  {translate('Ustawienia')}
                </button>
              </li>
              <li>
                <button
                  type="button"
                  onClick={() =>
                    chooseMore(() => {
                      moreButton.current?.focus();
                      setAboutOpen(true);
                    })
                  }
                >
                  {translate('O Vantrelu')}{' '}
                  <span className="menu-version" aria-hidden="true">
                    {VERSION}
                  </span>
                </button>
              </li>
            </ul>
          )}
        </div>
        <div className="topbar-right">
          <LanguageMenu page={section} unsaved={hasCollection && (operatingDirty || recordEditor !== null)} />
          {update?.newer && (
            <button
              type="button"
              className="update-chip"
              title={translate('Otwiera stronę pobierania na vantrel.org')}
              onClick={() => void openDownloadPage().catch(() => {})}
            >
              {translate('Nowa wersja {0}', { 0: update.latest ?? '' })}
            </button>
          )}
          <SyncBar
            peers={peers}
            preferences={syncPreferences}
            syncing={syncing}
            disconnected={disconnected}
            canSync={hasCollection && !busy}
            onSync={() => void syncNow()}
            onRoutes={(lan, internet) => void runExclusive({ command: 'network', lan, internet }).catch(() => {})}
            onAutomatic={(enabled) =>
              void runExclusive({
                command: 'set_sync_preferences',
                preferences: { ...syncPreferences, enabled },
              }).catch(() => {})
            }
            onDevices={() => navigate('devices')}
            onSettings={() => navigate('settings')}
          />
        </div>
      </header>
      <div className="workspace" ref={workspace}>
        <main>
          {stalledLogbooks.map((b) => (
            <div key={b.id} className="page-message error" role="alert" data-background-error={b.id}>
              <span>{`${b.name ?? b.id}: ${b.background_error}`}</span>
            </div>
          ))}
          <ScreenErrorBoundary reset={section}>
            {section === 'dziennik' && counts.conflicts > 0 && (
              <button type="button" className="conflict-banner" onClick={() => navigate('conflicts')}>
                {counts.conflicts === 1
                  ? translate('1 wpis wymaga wyboru wersji')
                  : translate('{0} wpisy wymagają wyboru wersji', { 0: formatNumber(counts.conflicts) })}
              </button>
            )}
            {!(section === 'praca' && hasCollection) && section !== 'programs' && heading}
            {section === 'programs' && (
              <>
                {error && (
                  <div className="message error" role="alert">
                    <strong>{translate('Nie udało się wykonać operacji')}</strong>
                    <p>{error}</p>
                    <button type="button" className="quiet" onClick={checkAgain}>
                      {translate('Sprawdź ponownie')}
                    </button>
                  </div>
                )}
                {success && (
                  <div className="message success" role="status">
                    {success}
                  </div>
                )}
              </>
            )}
            {aboutOpen && <AboutBox update={update} onClose={() => setAboutOpen(false)} />}
            {!snapshot && !error && <p className="empty">{translate('Otwieranie lokalnego logu…')}</p>}
            {snapshot && !snapshot.collection && otherLogbooks.length > 0 && (
              <OtherLogbooksList logbooks={otherLogbooks} busy={busy} />
            )}
            <Suspense fallback={loading}>
            {snapshot && !snapshot.device && (
              <WelcomeScreen
                busy={busy}
                run={(request) => runExclusive(request)}
                another={otherLogbooks.length > 0}
                onJoinedSetup={() => {
                  setSection('devices');
                  setSelected(null);
                  setRecordEditor(null);
                }}
              />
            )}
            {snapshot?.device && !snapshot.collection && section !== 'devices' && (
              <section className="panel empty">
                <h2>{translate('Połącz to urządzenie ze swoim logiem')}</h2>
                <p>{translate('Otwórz zakładkę Urządzenia, wybierz komputer z dziennikiem i wpisz jego kod parowania.')}</p>
                <button type="button" className="primary" onClick={() => navigate('devices')}>
                  {translate('Przejdź do parowania')}
                </button>
              </section>
            )}
            {snapshot?.collection && (
              <OperatingScreen
                visible={section === 'praca'}
                operating={snapshot.operating ?? {}}
                presets={snapshot.presets ?? []}
                activity={snapshot.active_activity ?? null}
                lookup={snapshot.lookup ?? null}
                programs={snapshot.programs ?? []}
                rig={snapshot.rig}
                listener={snapshot.listener}
                busy={busy || disconnected}
                run={runSilent}
                quiet={runQuiet}
                heading={heading}
                version={version}
                onDirty={setOperatingDirty}
                onLogged={() => setSelected(null)}
                onOpen={(id, call, search) => {
                  setSection('dziennik');
                  setSelected(id);
                  setCameFrom({ call, search });
                }}
                onShow={(ids, label, call) => {
                  setTableFocus({ ids, label });
                  setSection('dziennik');
                  setCameFrom({ call });
                }}
                onJournal={() => navigate('dziennik')}
                onProgram={(program) => {
                  setProgramsStart(program);
                  navigate('programs');
                }}
              >
                {returnBanner}
                {logLayout}
              </OperatingScreen>
            )}
            {section === 'devices' && snapshot?.device && (
              <DevicesPage
                data={snapshot}
                busy={busy || syncing}
                run={runExclusive}
                sync={() => void syncNow()}
                onSettings={() => navigate('settings')}
              />
            )}
            {section === 'programs' && snapshot?.collection && (
              <ProgramsScreen
                busy={busy || disconnected}
                run={runSilent}
                quiet={(request) => sendRequest(request)}
                initial={programsStart}
                version={version}
                onExport={() => navigate('export')}
                onShow={(ids, label) => {
                  setTableFocus({ ids, label });
                  navigate('dziennik');
                }}
              />
            )}
            {section === 'export' && snapshot?.collection && (
              <ExportPackagesPage
                programs={snapshot.programs ?? []}
                presets={snapshot.presets ?? []}
                busy={busy || disconnected}
                run={runSilent}
              />
            )}
            {section === 'settings' && snapshot && (
              <SettingsPage
                data={snapshot}
                disconnected={disconnected}
                busy={busy}
                syncing={syncing}
                run={runExclusive}
                runLocal={runSilent}
                update={update}
                setUpdateCheck={(enabled) =>
                  void sendRequest({ command: 'set_update_check', enabled }).then(
                    (view) => alive.current && setUpdate(view),
                    () => {},
                  )
                }
                checkNow={async () => {
                  const view = await sendRequest({ command: 'check_update', now: true });
                  if (alive.current) setUpdate(view);
                  return view;
                }}
              />
            )}
            {cabrilloOpen && (
              <WorkspaceModal
                title={translate('Zawody · Cabrillo')}
                className="cabrillo-modal"
                onClose={() => setCabrilloOpen(false)}
              >
                <CabrilloDialog />
              </WorkspaceModal>
            )}
            {confirmation && snapshot && (
              <WorkspaceModal
                title={
                  confirmation.rows.length > 0 || confirmation.scope
                    ? translate('Potwierdź łączności')
                    : translate('Potwierdzenia')
                }
                className="confirmation-modal"
                onClose={() => {
                  if (busyRef.current) return;
                  setConfirmation(null);
                  setVersion((v) => v + 1);
                }}
              >
                <ConfirmationDialog
                  listener={snapshot.listener}
                  rows={confirmation.rows}
                  scope={confirmation.scope}
                  run={runSilent}
                  onSettings={() => {
                    setConfirmation(null);
                    navigate('settings');
                  }}
                />
              </WorkspaceModal>
            )}
            </Suspense>
          </ScreenErrorBoundary>
        </main>
      </div>
    </div>
  );
}

function AboutBox({ update, onClose }: { update: UpdateView | null; onClose: () => void }) {
  return (
    <WorkspaceModal title={translate('O Vantrelu')} className="about-modal" bare onClose={onClose}>
      <BrandMark className="about-logo" size={72} />
      <p className="about-name">vantrel</p>
      <p className="about-slogan">Your log is yours.</p>
      <p className="about-lead">{translate('Nowoczesny logbook krótkofalarski, który należy do Ciebie.')}</p>
      <dl className="about-facts">
        <dt>{translate('Na Twoich urządzeniach')}</dt>
        <dd>{translate('Dziennik jest zapisany lokalnie, nie w cudzej chmurze.')}</dd>
        <dt>{translate('Bez konta')}</dt>
        <dd>{translate('Komputery łączą się ze sobą bezpośrednio.')}</dd>
      </dl>
      <div className="about-links">
        <button type="button" className="link" onClick={() => void openSite().catch(() => {})}>
          <Icon name="globe" /> WWW · {translate('vantrel.org')}
        </button>
        <button type="button" className="link" onClick={() => void openMail().catch(() => {})}>
          <span aria-hidden="true">✉</span> {translate('E-mail')} · {translate('kontakt@vantrel.org')}
        </button>
      </div>
      <p className="about-footer">
        {translate('Wersja')} <strong>{VERSION}</strong>
        {update?.newer && (
          <>
            {' '}
            <button type="button" className="link" onClick={() => void openDownloadPage().catch(() => {})}>
              {translate('· dostępna {0}', { 0: update.latest ?? '' })}
            </button>
          </>
        )}
        {BUILD_TAG && (
          <>
            {' '}
            {translate('· testowa')} <span className="about-build">{BUILD_TAG}</span>
          </>
        )}
      </p>
      <p className="about-credit">{translate('Zespół vantrel · SP9VTL')}</p>
      <p className="about-73">73!</p>
    </WorkspaceModal>
  );
}
