import { useState } from "react";
import { ChevronDown, Gauge } from "lucide-react";
import type { ResourceReading } from "../engine/types";
import { formatStorageSize } from "../lib/export/exportNaming";
import { hasGpu, loadTone, memoryTone, resourcePercents } from "../lib/resources";
import { ShimmerView } from "./ShimmerView";

export interface ResourceMonitorChipProps {
  resources: ResourceReading | null;
  /** A reading is on its way (the engine runs); without one the placeholder keeps still. */
  waiting: boolean;
  modelLabel: string;
  /** Opens the resource dialog; without it the chip only shows its figures. */
  onOpen?: () => void;
}

function Meter({ percent, tone }: { percent: number; tone: string }) {
  return (
    <span className={`resource-meter tone-${tone}`} aria-hidden="true">
      <span style={{ width: `${percent}%` }} />
    </span>
  );
}

export function ResourceMonitorChip({ resources, waiting, modelLabel, onOpen }: ResourceMonitorChipProps) {
  const [collapsed, setCollapsed] = useState(false);
  const percents = resources ? resourcePercents(resources) : null;
  const gpu = resources ? hasGpu(resources) : false;
  const Body = onOpen ? "button" : "div";
  const bodyProps = onOpen ? { type: "button" as const, onClick: onOpen } : {};

  return (
    <div className="resource-chip" data-collapsed={collapsed}>
      <div className="resource-chip-header">
        <Body className="resource-chip-title" {...bodyProps}>
          <Gauge size={14} aria-hidden="true" />
          Resources
        </Body>
        {percents ? (
          <span className="resource-chip-dots" aria-hidden="true">
            <span className={`tone-${loadTone(percents.cpu)}`} />
            {gpu ? <span className={`tone-${loadTone(percents.gpu)}`} /> : null}
            <span className={`tone-${memoryTone(percents.app)}`} />
          </span>
        ) : null}
        <button
          type="button"
          className="resource-chip-toggle"
          aria-label={collapsed ? "Expand resources" : "Collapse resources"}
          onClick={() => setCollapsed(!collapsed)}
        >
          <ChevronDown size={14} />
        </button>
      </div>
      {collapsed ? null : (
        <Body className="resource-chip-body" {...bodyProps}>
          {resources && percents ? (
            <>
              <span className="resource-row">
                <span>CPU</span>
                <strong>{Math.round(percents.cpu)}%</strong>
                <Meter percent={percents.cpu} tone={loadTone(percents.cpu)} />
              </span>
              {gpu ? (
                <span className="resource-row">
                  <span>GPU</span>
                  <strong>{Math.round(percents.gpu)}%</strong>
                  <Meter percent={percents.gpu} tone={loadTone(percents.gpu)} />
                </span>
              ) : null}
              <span className="resource-row">
                <span>App RAM</span>
                <strong>{formatStorageSize(resources.process_memory_bytes)}</strong>
                <Meter percent={percents.app} tone={memoryTone(percents.app)} />
              </span>
              <span className="resource-row resource-row-plain">
                <span>VRAM</span>
                <strong>{resources.vram_total_bytes ? formatStorageSize(resources.vram_used_bytes) : "N/A"}</strong>
              </span>
              <span className="resource-row resource-row-plain resource-row-model">
                <span>Model</span>
                <strong title={modelLabel}>{modelLabel}</strong>
              </span>
            </>
          ) : (
            <ShimmerView lines={4} still={!waiting} />
          )}
        </Body>
      )}
    </div>
  );
}
