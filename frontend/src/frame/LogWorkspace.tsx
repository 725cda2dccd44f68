import { Suspense, useMemo } from 'react';
import { translate } from '../language';
import type { Equipment } from '../log/CorrectionPanel';
import { ContactTable, CorrectionPanel, EditorWarmUp, RecordView, useEditorWarmUp } from './screens';
import { tablePage } from './sections';
import type { ExclusiveRun, PageMessages } from './useExclusiveRun';
import type { Navigation } from './useNavigation';
import type { ModalHostState } from './ModalHost';
import type { Json } from '../types/json';
import type { QsoView } from '../types/log';
import type { Operating } from '../types/operating';
import type { Snapshot } from '../types/snapshot';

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

const MOVED_TO_TRASH = 'Przeniesiono do kosza. Historię i przywracanie znajdziesz w zakładce Kosz.';

export interface LogWorkspaceProps {
  snapshot: Snapshot;
  // The log's collection: the table keeps its layout per log.
  collection: string;
  nav: Navigation;
  run: ExclusiveRun;
  messages: PageMessages;
  modals: ModalHostState;
  version: number;
  // The frame's gate with the link to the other computers cut as well.
  busy: boolean;
}

// The log sections: the table with, beside the selected contact, its side editor or its record.
export function LogWorkspace({ snapshot, collection, nav, run, messages, modals, version, busy }: LogWorkspaceProps) {
  const { section, selected, recordEditor, pendingSection, pendingSelection, cameFrom, sideRow, selectedRow } = nav;
  const { runExclusive } = run;
  const { setSuccess } = messages;
  const counts = snapshot.counts ?? { active: 0, conflicts: 0, trash: 0 };

  const equipment = useMemo(
    () => equipmentChoices([snapshot.operating ?? {}, ...(snapshot.presets ?? []).map((p) => p.operating ?? {})]),
    [snapshot],
  );
  const deviceNames = useMemo(() => {
    const out: Record<string, string> = {};
    for (const e of snapshot.devices ?? []) out[e.device.id] = e.device.name;
    return out;
  }, [snapshot]);

  const warmUp = useEditorWarmUp(sideRow !== null);

  const loading = <p className="empty">{translate('Wczytywanie…')}</p>;
  return (
    <div className={`log-layout${sideRow ? ' with-correction' : ''}`}>
      <Suspense fallback={loading}>
        <ContactTable
          page={tablePage(section)}
          initialSearch={cameFrom?.search ?? ''}
          focus={section === 'log' ? nav.tableFocus : null}
          preferenceKey={collection}
          listener={snapshot.listener}
          myGrid={snapshot.operating?.my_gridsquare ?? ''}
          selected={selected}
          disabled={recordEditor !== null}
          version={version}
          presets={snapshot.presets ?? []}
          importNote={snapshot.import_note}
          trashCount={counts.trash}
          onSelect={(id) => {
            if (sideRow && sideRow.id !== id) nav.setPendingSelection(id);
            else nav.setSelected(id);
          }}
          onRows={nav.showRows}
          onConfirm={(rows, scope) => modals.setConfirmation({ rows, scope })}
          onConfirmations={() => modals.setConfirmation({ rows: [], scope: null })}
          onPackages={() => nav.navigate('export')}
          onCabrillo={() => modals.setCabrilloOpen(true)}
          onFocusClear={() => nav.setTableFocus(null)}
        />
        {sideRow ? (
          <CorrectionPanel
            row={sideRow}
            qso={rowContact(sideRow)}
            beside={nav.shownConfirmations[sideRow.id] ?? []}
            equipment={equipment}
            programs={snapshot.programs ?? []}
            devices={deviceNames}
            busy={busy}
            back={cameFrom}
            closeRequested={pendingSection !== null || pendingSelection !== null}
            onSave={async (qso) => {
              const reply = await runExclusive(
                { command: 'save', id: sideRow.id, qso, expected_heads: rowHeads(sideRow), restore: false },
                false,
              );
              nav.closeSideEditor();
              return reply;
            }}
            onRemove={async () => {
              const reply = await runExclusive({ command: 'delete', id: sideRow.id, expected_heads: rowHeads(sideRow) });
              setSuccess(translate(MOVED_TO_TRASH));
              nav.closeSideEditor();
              return reply;
            }}
            onCancel={nav.closeSideEditor}
            onKeepEditing={() => {
              nav.setPendingSection(null);
              nav.setPendingSelection(null);
            }}
            onConfirm={() => modals.setConfirmation({ rows: [sideRow], scope: { selection: { ids: [sideRow.id] }, count: 1 } })}
          />
        ) : (
          selectedRow && (
            <RecordView
              row={selectedRow}
              busy={busy}
              programs={snapshot.programs ?? []}
              devices={deviceNames}
              editor={recordEditor && recordEditor.id === selectedRow.id ? recordEditor : null}
              closeRequested={pendingSection !== null}
              edit={(qso) =>
                nav.setRecordEditor({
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
                nav.setRecordEditor(null);
                nav.setPendingSection(null);
                return reply;
              }}
              cancelEdit={() => {
                nav.setRecordEditor(null);
                if (pendingSection && pendingSection !== 'editor') {
                  nav.setSection(pendingSection);
                  nav.setSelected(null);
                }
                nav.setPendingSection(null);
              }}
              requestDiscard={() => nav.setPendingSection('editor')}
              onKeepEditing={() => nav.setPendingSection(null)}
              close={() => nav.setSelected(null)}
              remove={async () => {
                const reply = await runExclusive({ command: 'delete', id: selectedRow.id, expected_heads: rowHeads(selectedRow) });
                nav.setSelected(null);
                setSuccess(translate(MOVED_TO_TRASH));
                return reply;
              }}
              erase={async () => {
                const reply = await runExclusive({ command: 'purge', id: selectedRow.id, expected_heads: rowHeads(selectedRow) });
                nav.setSelected(null);
                setSuccess(translate('Usunięto na zawsze, także z pozostałych urządzeń.'));
                return reply;
              }}
            />
          )
        )}
      </Suspense>
      {warmUp.shown && (
        <Suspense fallback={null}>
          <EditorWarmUp programs={snapshot.programs ?? []} onDone={warmUp.done} />
        </Suspense>
      )}
    </div>
  );
}

// Above the side editor opened from the operating screen: the way back there.
export function ReturnBanner({ nav }: { nav: Navigation }) {
  const { cameFrom } = nav;
  if (!(nav.section === 'log' && cameFrom && nav.sideRow)) return null;
  return (
    <div className="return-banner">
      <button type="button" onClick={() => nav.navigate('operating')}>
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
}
