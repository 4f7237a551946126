import { useEffect, useState } from "react";
import type { ReactNode } from "react";
import { api, errorText } from "../api";
import { formatCourseTime, formatDueDate, roomLabel, stripHtml } from "../format";
import { useArrivalFocus } from "../screenFocus";
import { listen } from "../shell";
import type { ChatRoom, Course, Dashboard, SessionInfo } from "../types";

const LIST_LENGTH = 5;

interface Props {
  session: SessionInfo;
  onOpenSettings: () => void;
  onLogout: () => void;
}

function greetingName(session: SessionInfo): string {
  return session.user.firstName ?? session.user.username ?? "Bienvenue";
}

/** Rooms with unread messages, the most recently active first. */
function unreadRooms(rooms: ChatRoom[]): ChatRoom[] {
  return rooms
    .filter((room) => room.unread > 0)
    .sort((a, b) => b.lastMessageAt - a.lastMessageAt)
    .slice(0, LIST_LENGTH);
}

/** A homework item as its card shows it: the plain text of its description. */
interface ShownHomework {
  id: number;
  subject_id?: string | null;
  due_date: string;
  text: string;
}

/**
 * What the cards show of a dashboard, the fragments already read as plain text. Only this
 * is kept, so the rest of a dashboard (thousands of entries, members no card reads) is let
 * go as soon as it has been read.
 */
interface Shown {
  nextCourse: Course | null;
  rooms: ChatRoom[];
  homework: ShownHomework[];
  notifications: string[];
}

function shownOf(dashboard: Dashboard): Shown {
  return {
    nextCourse: dashboard.next_course,
    rooms: unreadRooms(dashboard.chat_rooms),
    homework: dashboard.homework.slice(0, LIST_LENGTH).map((item) => ({
      id: item.id,
      subject_id: item.subject_id,
      due_date: item.due_date,
      text: stripHtml(item.description),
    })),
    notifications: dashboard.notifications.slice(0, LIST_LENGTH).map((item) => stripHtml(item.message ?? "")),
  };
}

function Card({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="card">
      <h2 className="section-title">{title}</h2>
      {children}
    </section>
  );
}

function NextCourse({ course }: { course: Course }) {
  return (
    <div className="next-course">
      <div className="next-course-time">
        {formatCourseTime(course.startDate)} – {formatCourseTime(course.endDate)}
      </div>
      <div className="next-course-subject">{course.subjectId ?? "Cours"}</div>
      {course.roomLabels.length > 0 && <p className="muted small">Salle {course.roomLabels.join(", ")}</p>}
    </div>
  );
}

export function DashboardScreen({ session, onOpenSettings, onLogout }: Props) {
  const [shown, setShown] = useState<Shown | null>(null);
  const [error, setError] = useState<string | null>(null);
  const heading = useArrivalFocus<HTMLHeadingElement>();

  useEffect(() => {
    let onScreen = true;
    api.getDashboard().then(
      (answer) => {
        if (!onScreen) return;
        setShown(shownOf(answer));
        setError(null);
      },
      (reason) => onScreen && setError(errorText(reason)),
    );
    let unlisten: (() => void) | null = null;
    listen<Dashboard>("dashboard-updated", (payload) => setShown(shownOf(payload))).then(
      (stop) => (onScreen ? (unlisten = stop) : stop()),
      () => undefined,
    );
    return () => {
      onScreen = false;
      unlisten?.();
    };
  }, []);

  const rooms = shown?.rooms ?? [];
  const homework = shown?.homework ?? [];
  const notifications = shown?.notifications ?? [];

  return (
    <main className="app">
      <header className="topbar">
        <div>
          <p className="muted small">Connecté en tant que</p>
          <h1 className="title" ref={heading} tabIndex={-1}>
            {greetingName(session)}
          </h1>
        </div>
        <div className="topbar-actions">
          <button
            type="button"
            className="icon-button"
            title="Paramètres"
            aria-label="Paramètres"
            onClick={onOpenSettings}
          >
            ⚙️
          </button>
          <button
            type="button"
            className="icon-button"
            title="Déconnexion"
            aria-label="Déconnexion"
            onClick={onLogout}
          >
            ⏻
          </button>
        </div>
      </header>

      {error && <p className="error">{error}</p>}

      <Card title="Prochain cours">
        {shown?.nextCourse ? (
          <NextCourse course={shown.nextCourse} />
        ) : (
          <p className="muted">Aucun cours prévu dans les prochaines 48h.</p>
        )}
      </Card>

      <Card title="Messages">
        {rooms.length > 0 ? (
          <ul className="list">
            {rooms.map((room) => (
              <li className="list-item" key={room._id}>
                <div className="list-item-main">
                  <span className="list-item-title">{roomLabel(room)}</span>
                  <span className="badge">{room.unread}</span>
                </div>
              </li>
            ))}
          </ul>
        ) : (
          <p className="muted">Aucun message non lu.</p>
        )}
      </Card>

      <Card title="Devoirs à venir">
        {homework.length > 0 ? (
          <ul className="list">
            {homework.map((item, index) => (
              <li className="list-item" key={`${item.id}-${index}`}>
                <div className="list-item-main">
                  <span className="list-item-title">{item.subject_id ?? "Devoir"}</span>
                  <span className="muted small">{formatDueDate(item.due_date)}</span>
                </div>
                <p className="muted small list-item-desc">{item.text}</p>
              </li>
            ))}
          </ul>
        ) : (
          <p className="muted">Rien à faire pour les prochains jours.</p>
        )}
      </Card>

      <Card title="Notifications récentes">
        {notifications.length > 0 ? (
          <ul className="list">
            {notifications.map((text, index) => (
              <li className="list-item" key={index}>
                <p className="small">{text}</p>
              </li>
            ))}
          </ul>
        ) : (
          <p className="muted">Aucune notification récente.</p>
        )}
      </Card>

      <button
        type="button"
        className="button button--primary button--block"
        onClick={() => {
          api.openPelmoInBrowser().catch(() => undefined);
        }}
      >
        Ouvrir Velmora
      </button>
    </main>
  );
}
