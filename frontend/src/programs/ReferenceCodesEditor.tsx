// One text field per reference program, codes separated by commas, turned into references;
// sized and exemplified from the program's format or catalogue, with marks beside the codes.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { translate } from '../language';
import { upperTyped } from '../shared';
import { useCatalogSummaries } from './catalogs';
import { applicablePrograms, markKind, referencePattern, splitCodes, textsOf, withProgramText, type Reference } from './programModel';
import { MarkBadge } from './marks';
import type { Mark, ProgramEntry } from '../types/programs';

export interface ReferenceCodesEditorProps {
  programs: ProgramEntry[];
  references: Reference[];
  side: Reference['side'];
  onChange: (references: Reference[]) => void;
  stationCallsign?: string;
  marks?: Mark[];
  compact?: boolean;
  children?: ReactNode;
}

const sameIgnoringCase = (a: string, b: string) => a.toUpperCase() === b.toUpperCase();

export function ReferenceCodesEditor({
  programs,
  references,
  side,
  onChange,
  stationCallsign = '',
  marks = [],
  compact = false,
  children,
}: ReferenceCodesEditorProps) {
  const [texts, setTexts] = useState<Record<string, string>>(() => textsOf(references, side));
  const [focused, setFocused] = useState('');
  const known = useRef(JSON.stringify(references));
  const summaries = useCatalogSummaries();

  // An outside change rebuilds the texts; the editor's own changes come back as its known list.
  useEffect(() => {
    const text = JSON.stringify(references);
    if (text === known.current) return;
    known.current = text;
    setTexts(textsOf(references, side));
  }, [references, side]);

  const applicable = applicablePrograms(programs, stationCallsign);
  const codes: string[] = [];
  const add = (code: string) => {
    if (!codes.includes(code)) codes.push(code);
  };
  applicable.forEach((p) => add(String(p.rules.reference_program)));
  Object.entries(texts).forEach(([code, text]) => text.trim() !== '' && add(code));
  references.filter((r) => r.side === side).forEach((r) => add(r.program));

  const type = (program: string, text: string) => {
    setTexts((t) => ({ ...t, [program]: text }));
    const next = withProgramText(references, side, program, text);
    known.current = JSON.stringify(next);
    onChange(next);
  };

  return (
    <div className={`reference-editor ${side}`}>
      {codes.map((program) => {
        const text = texts[program] ?? '';
        const list = splitCodes(text);
        const typing = focused === program && !text.trimEnd().endsWith(',') ? list[list.length - 1] : undefined;
        const pattern = referencePattern(program, programs);
        const unusual = pattern ? list.filter((c) => c !== typing && !pattern.pattern.test(c)) : [];
        const format = programs.find((p) => p.rules?.reference_program === program && p.rules?.reference_format)?.rules
          .reference_format;
        const summary = summaries.get(program.toUpperCase());
        const width = summary?.chars ?? (format?.example ? String(format.example).length : 0);
        const example = format?.example ? String(format.example) : (summary?.sample ?? '');
        const label = side === 'local' ? translate('Moja referencja {0}', { 0: program }) : `${program} ${translate('korespondenta')}`;
        const fieldMarks = list
          .map((code) => {
            const mark = marks.find((m) => sameIgnoringCase(m.program, program) && sameIgnoringCase(m.code, code));
            if (!mark) return null;
            if (pattern ? !pattern.pattern.test(code) : code === typing && ['unlisted', 'retired'].includes(markKind(mark)))
              return null;
            return { code, mark };
          })
          .filter((m): m is { code: string; mark: Mark } => m !== null);
        const inactive = !applicable.some((p) => p.rules.reference_program === program);
        return (
          <div key={program} className="reference-field">
            <label>
              <span className="reference-label" {...(compact ? { 'aria-hidden': true } : {})}>
                {compact ? program : label}
              </span>
              <input
                type="text"
                value={text}
                maxLength={2048}
                autoComplete="off"
                spellCheck={false}
                aria-label={compact ? label : undefined}
                placeholder={example || translate('Kod lub kody oddzielone przecinkami')}
                title={example ? translate('Np. {0} · kilka kodów oddziel przecinkami', { 0: example }) : undefined}
                style={width ? { width: `${Math.max(width, text.length)}ch`, boxSizing: 'content-box' } : undefined}
                onFocus={() => setFocused(program)}
                onBlur={() => setFocused((f) => (f === program ? '' : f))}
                onChange={(event) => type(program, upperTyped(event.currentTarget))}
              />
            </label>
            {fieldMarks.length > 0 && (
              <span className="reference-marks">
                {fieldMarks.map(({ code, mark }) => (
                  <span key={code} className="reference-mark">
                    {mark.p2p && (
                      <span className="mark-badge p2p" title={translate('{0}: park to park', { 0: code })}>
                        P2P
                      </span>
                    )}
                    {list.length > 1 && `${code} `}
                    <MarkBadge mark={mark} />
                  </span>
                ))}
              </span>
            )}
            {inactive && <p className="hint">{translate('Referencja zachowana w tym wpisie; program nieaktywny.')}</p>}
            {unusual.length > 0 && pattern && (
              <p className="hint warning">
                {translate('Nietypowy kod {0} · wzór {1}', { 0: unusual.join(', '), 1: pattern.example })}
              </p>
            )}
          </div>
        );
      })}
      {children}
    </div>
  );
}
